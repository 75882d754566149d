// The movie interpreter on a stage of the test's own: what a movie does, in the
// transcript lines it writes (each with the movie line it came from), the program's
// calls it answers and waits for, repeats and jumps, stops from another thread.
#include "movie/Interpreter.h"
#include "movie/TranscriptLine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using player::movie::Interpreter;
using player::movie::parse;
using player::movie::Screen;
using player::movie::Stage;

// Records the transcript; the program answers each call by its name in `replies`
// (nothing set: the listener set no reply), "<string>NAME</string>" otherwise.
class TestStage : public Stage {
public:
    // formatLine ends each line with '\n', and pop_back drops it so tests compare bare lines. The
    // lock is needed because play() may run on another thread while the test reads.
    void record(int movieLine, std::string_view event, std::string_view detail) override {
        std::string line = player::transcript::formatLine(movieLine, event, detail);
        line.pop_back();
        std::lock_guard<std::mutex> g(mutex_);
        lines_.push_back(std::move(line));
    }
    void redraw() override {}
    // When false, the interpreter refuses calls and fscommands and logs them as refused.
    bool scriptAccess() override { return access; }
    // Returning false when deliver is off stops the movie. Otherwise the name taken from the
    // invoke XML picks a reply: a mapped nullopt means no reply, and an unmapped name echoes
    // itself, so "call f" gets "<string>f</string>".
    bool call(const std::string& request, std::optional<std::string>& reply) override {
        if (!deliver)
            return false;
        const std::string name = player::movie::invokeName(request);
        auto it = replies.find(name);
        reply = it != replies.end() ? it->second : "<string>" + name + "</string>";
        return true;
    }
    // Recorded whether or not it is delivered; a command without arguments reads "quit|".
    bool fsCommand(const std::string& command, const std::string& args) override {
        commands.push_back(command + "|" + args);
        return deliver;
    }
    bool parkCursor() override { return deliver; }
    // The position is a fixed origin of 100, 200 plus the drag, so "drag 40 30" reports "140 230".
    bool drag(int dx, int dy, bool shift, std::string& where) override {
        where = std::to_string(100 + dx) + " " + std::to_string(200 + dy);
        (void)shift;
        return deliver;
    }
    bool close() override { return deliver; }

    // Returns a copy made under the lock, so callers can iterate while the movie keeps writing.
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> g(mutex_);
        return lines_;
    }
    // Searches a fresh copy each time, so polling loops see lines as they arrive.
    bool has(const std::string& line) {
        for (const auto& l : lines())
            if (l == line)
                return true;
        return false;
    }

    bool access = true;
    bool deliver = true;
    // Per call name: a string reply, or nullopt for a listener that set none.
    std::map<std::string, std::optional<std::string>> replies;
    // Filled by fsCommand in the order the commands came.
    std::vector<std::string> commands;

private:
    // Guards lines_ only.
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class MovieInterpreter : public ::testing::Test {
protected:
    // Loads "brivola-movie 1\n" + body; the body's first line is movie line 2.
    void load(const std::string& body) {
        ASSERT_TRUE(interpreter_.load(parse("brivola-movie 1\n" + body))) << body;
    }
    // Plays to the end on the test thread, then returns the whole transcript.
    std::vector<std::string> play() {
        interpreter_.play();
        return stage_.lines();
    }
    // Builds the invoke XML the program would send, with an empty arguments element when there is
    // no text. "(none)" tells no answer apart from an empty one.
    std::string call(const std::string& name, const std::string& text = "") {
        auto answer = interpreter_.answerProgramCall(
            "<invoke name=\"" + name + "\" returntype=\"xml\"><arguments>" +
            (text.empty() ? "" : "<string>" + text + "</string>") + "</arguments></invoke>");
        return answer ? *answer : "(none)";
    }

    // Declared before interpreter_, which takes a reference to it, so it is built first and
    // destroyed last.
    TestStage stage_;
    Interpreter interpreter_{stage_, "Brivola Desktop Installer"};
};

using Lines = std::vector<std::string>;

TEST_F(MovieInterpreter, CallsAndTheirRepliesCarryTheLineTheyCameFrom) {
    // An empty string is logged as a bare "reply", while nullopt is logged as "no-reply".
    stage_.replies["Empty"] = "";
    stage_.replies["Nothing"] = std::nullopt;
    load("call tulip.GetAppName\n"
         "expect <string>tulip.GetAppName</string>\n"
         "call Empty\n"
         "expect\n"
         "call Nothing\n"
         "expect\n"
         "raw <invoke name=\"C:\\new\\temp\"/>\n"
         "expect <string>C:\\new\\temp</string>\n");
    // A call without arguments is written with a self-closing arguments element.
    const std::string appName =
        "<invoke name=\"tulip.GetAppName\" returntype=\"xml\"><arguments/></invoke>";
    // Backslashes appear doubled because the transcript escapes them; a raw request is sent as
    // written.
    EXPECT_EQ(play(), (Lines{
                          "- start",
                          "2 call tulip.GetAppName " + appName,
                          "2 reply <string>tulip.GetAppName</string>",
                          "3 expect ok <string>tulip.GetAppName</string>",
                          "4 call Empty <invoke name=\"Empty\" returntype=\"xml\"><arguments/>"
                          "</invoke>",
                          "4 reply", // an empty reply
                          "5 expect ok",
                          "6 call Nothing <invoke name=\"Nothing\" returntype=\"xml\">"
                          "<arguments/></invoke>",
                          "6 no-reply", // the listener set none: the movie keeps ""
                          "7 expect ok",
                          "8 raw <invoke name=\"C:\\\\new\\\\temp\"/>",
                          "8 reply <string>C:\\\\new\\\\temp</string>",
                          "9 expect ok <string>C:\\\\new\\\\temp</string>",
                          "- end",
                      }));
    EXPECT_EQ(interpreter_.screen().state, "finished");
}

// Each case gets a fresh stage and interpreter, since a failed movie stays failed; the shared
// replies are copied in.
TEST_F(MovieInterpreter, AFailedExpectationStopsTheMovieVisibly) {
    stage_.replies["Nothing"] = std::nullopt;
    struct Case {
        std::string body;
        std::string failLine;
        std::string message;
    } cases[] = {
        {"call f\nexpect <true/>\ncall never\n",
         "3 fail 3 expected <true/> but the reply was "
         "<string>f</string>",
         "Movie failed at line 3: expected <true/> but the reply was <string>f</string>"},
        {"call Nothing\nexpect <null/>\n", "3 fail 3 expected <null/> but the reply was empty",
         "Movie failed at line 3: expected <null/> but the reply was empty"},
        {"status a\nfail the install failed\nstatus b\n", "3 fail 3 the install failed",
         "Movie failed at line 3: the install failed"},
    };
    // The fail line names the movie line twice, once as its own number and once in the message,
    // and the screen message repeats it.
    for (const auto& c : cases) {
        TestStage stage;
        stage.replies = stage_.replies;
        Interpreter interpreter(stage, "t");
        ASSERT_TRUE(interpreter.load(parse("brivola-movie 1\n" + c.body)));
        interpreter.play();
        const Lines lines = stage.lines();
        EXPECT_EQ(lines.back(), c.failLine) << c.body;
        EXPECT_EQ(interpreter.screen().message, c.message);
        EXPECT_EQ(interpreter.screen().state, "failed");
    }
}

// The inner repeat gives "aa", repeat 0 skips its body, and the goto leaves the 1000-fold repeat
// after one pass. That makes "aab" three times, then "c", then "d".
TEST_F(MovieInterpreter, RepeatsNestAndGotoLeavesThem) {
    load("repeat 3\n"       // 2
         "  repeat 2\n"     // 3
         "    call a\n"     // 4
         "  end\n"          // 5
         "  repeat 0\n"     // 6
         "    call never\n" // 7
         "  end\n"          // 8
         "  call b\n"       // 9
         "end\n"            // 10
         "repeat 1000\n"    // 11
         "  call c\n"       // 12
         "  goto out\n"     // 13
         "end\n"            // 14
         "label out\n"      // 15
         "call d\n");       // 16
    // Every call name here is one letter; it is taken from just after " call ".
    std::string order;
    for (const auto& line : play())
        if (line.find(" call ") != std::string::npos)
            order += line.substr(line.find(" call ") + 6, 1);
    EXPECT_EQ(order, "aabaabaabcd");
}

TEST_F(MovieInterpreter, AnswersFromTheHeadHoldAtOnceTheRestWhenReached) {
    // Without a movie there is no answer at all.
    EXPECT_EQ(call("OnProgress"), "(none)"); // no movie yet
    // The head is the run of lines before the first call; a title does not end it. Its answers
    // hold as soon as the movie is loaded, while the later ones take hold only when play reaches
    // them.
    load("answer OnProgress <string>ok</string>\n"
         "title Installing\n"
         "answer OnError <true/>\n"
         "call f\n"
         "answer * <string>other</string>\n"
         "answer OnProgress\n"
         "answer OnError <false/>\n");
    EXPECT_EQ(call("OnProgress", "Unpacking"), "<string>ok</string>");
    EXPECT_EQ(interpreter_.screen().progress, "Unpacking");
    EXPECT_EQ(call("OnError"), "<true/>");                  // a title does not end the head
    EXPECT_EQ(interpreter_.screen().progress, "Unpacking"); // an error without a text
    EXPECT_EQ(call("OnError", "disk full"), "<true/>");
    EXPECT_EQ(interpreter_.screen().progress, "disk full"); // an error's text shows too
    // A call with no answer set gets "<null/>", and a result's text does not change the progress.
    EXPECT_EQ(call("OnComplete", "Installed"), "<null/>");
    EXPECT_EQ(interpreter_.screen().progress, "disk full"); // a result's does not
    EXPECT_EQ(call("OnComplete"), "<null/>");               // "*" comes after a call: not yet
    // Playing reaches the later answers: "*" covers any other name, and the bare "answer
    // OnProgress" replaces the reply with an empty one.
    play();
    EXPECT_EQ(call("OnProgress"), ""); // replaced further down
    EXPECT_EQ(call("OnError"), "<false/>");
    EXPECT_EQ(call("OnComplete"), "<string>other</string>");
    EXPECT_TRUE(stage_.has("- host-call OnError <invoke name=\"OnError\" returntype=\"xml\">"
                           "<arguments></arguments></invoke>"));
    EXPECT_TRUE(stage_.has("- answer OnError <false/>"));

    // After stop() the interpreter answers nothing and logs the call as "no-movie".
    interpreter_.stop();
    EXPECT_EQ(call("OnError"), "(none)");
    EXPECT_TRUE(stage_.has("- no-movie OnError"));
}

TEST_F(MovieInterpreter, WaitTakesCallsThatCameBeforeAndGoesToTheLabelOfTheOneThatCame) {
    load("answer OnComplete <null/>\n"                      // 2
         "wait OnProgress timeout 600\n"                    // 3
         "wait OnComplete=done OnError=error timeout 600\n" // 4
         "fail no jump\n"                                   // 5
         "label error\n"                                    // 6
         "fail the error label\n"                           // 7
         "label done\n"                                     // 8
         "status done\n");                                  // 9
    // Before the movie waits: an unrelated call is passed over, the others count.
    call("OnOther");
    call("OnProgress");
    call("OnComplete");
    const Lines lines = play();
    EXPECT_TRUE(stage_.has("3 got OnProgress"));
    EXPECT_TRUE(stage_.has("4 got OnComplete"));
    EXPECT_EQ(lines.back(), "- end");
    EXPECT_EQ(interpreter_.screen().status, "done");
}

TEST_F(MovieInterpreter, AWaitThatTimesOutFailsTheMovie) {
    // A timeout of 0.05 seconds, so the test ends quickly with a "timeout" line and then a fail
    // line.
    load("wait OnComplete OnError timeout 0.05\n");
    const Lines lines = play();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "2 timeout OnComplete OnError");
    EXPECT_EQ(lines.back(), "2 fail 2 no call of OnComplete OnError within 0.05 s");
}

TEST_F(MovieInterpreter, StopEndsWhateverTheMovieWaitsFor) {
    const char* bodies[] = {"wait Never timeout 600\n", "button Go\n", "sleep 600\n",
                            "repeat 1000000000\nsleep 0.01\nend\n"};
    // The bodies block in four ways: a wait, a button, a sleep, and a long repeat of short sleeps.
    for (const char* body : bodies) {
        TestStage stage;
        Interpreter interpreter(stage, "t");
        ASSERT_TRUE(interpreter.load(parse(std::string("brivola-movie 1\n") + body)));
        // stop() may run before play() has started, and it must still end play().
        std::thread movie([&] { interpreter.play(); });
        // stop() before the wait begins must end it too.
        interpreter.stop();
        movie.join();
        const Lines lines = stage.lines();
        // The last line is "stopped" with a movie line number, never "-".
        EXPECT_EQ(lines.back().substr(lines.back().find(' ')), " stopped") << body;
        EXPECT_NE(lines.back().substr(0, 1), "-") << body;
    }
}

TEST_F(MovieInterpreter, AButtonIsPressedByAClickOrByItsTimer) {
    load("button Install autopress 0.01\n"
         "button Close\n"
         "status closed\n");
    // With no button shown yet, there is nothing to press.
    EXPECT_FALSE(interpreter_.pressButton()); // nothing shown yet
    std::thread movie([&] { interpreter_.play(); });
    // The Close button is recorded only after Install was pressed by its 0.01-second timer.
    while (!stage_.has("3 button Close"))
        std::this_thread::yield();
    EXPECT_EQ(interpreter_.screen().button, "Close");
    EXPECT_TRUE(interpreter_.pressButton());
    // The press lets the movie finish, so join returns.
    movie.join();
    EXPECT_TRUE(stage_.has("2 press Install by timer"));
    EXPECT_TRUE(stage_.has("3 press Close by user"));
    EXPECT_EQ(interpreter_.screen().button, "");
}

TEST_F(MovieInterpreter, WithoutScriptAccessCallsAndCommandsAreRefused) {
    stage_.access = false;
    load("call tulip.GetAppName\n"
         "expect <null/>\n"
         "fscommand quit now\n");
    play();
    // A refused call is answered with "<null/>", and the movie goes on.
    EXPECT_TRUE(stage_.has("2 refused call tulip.GetAppName"));
    EXPECT_TRUE(stage_.has("2 reply <null/>"));
    EXPECT_TRUE(stage_.has("3 expect ok <null/>"));
    EXPECT_TRUE(stage_.has("4 fscommand quit now"));
    EXPECT_TRUE(stage_.has("4 refused fscommand quit"));
    // A refused fscommand never reaches the stage.
    EXPECT_TRUE(stage_.commands.empty());
}

TEST_F(MovieInterpreter, ActionsGoToTheStageAndAnActionNotDoneStopsTheMovie) {
    load("fscommand quit\n"
         "drag 40 30 shift\n"
         "close\n");
    const Lines lines = play();
    // The command reached the stage with empty arguments.
    EXPECT_EQ(stage_.commands, (std::vector<std::string>{"quit|"}));
    // A drag also sends the StartMove call to the program and then logs the new window position.
    EXPECT_EQ(lines, (Lines{"- start", "2 fscommand quit", "3 drag 40 30 shift",
                            "3 call tulip.window.StartMove <invoke name=\"tulip.window.StartMove\" "
                            "returntype=\"xml\"><arguments/></invoke>",
                            "3 reply <string>tulip.window.StartMove</string>", "3 window 140 230",
                            "4 close", "- end"}));

    // With deliver off, each of these actions stops the movie at its first line.
    for (const char* body : {"call f\n", "fscommand quit\n", "drag 1 1\n", "close\n"}) {
        TestStage stage;
        stage.deliver = false; // the window stops the movie
        Interpreter interpreter(stage, "t");
        ASSERT_TRUE(interpreter.load(parse(std::string("brivola-movie 1\n") + body)));
        interpreter.play();
        EXPECT_EQ(stage.lines().back(), "2 stopped") << body;
    }
}

TEST_F(MovieInterpreter, AFileThatIsNotAMovieShowsWhy) {
    EXPECT_EQ(interpreter_.screen().title, "Brivola Desktop Installer");
    EXPECT_EQ(interpreter_.screen().state, "no movie");
    // An empty file is refused, and the reason shows in the transcript and on the screen.
    EXPECT_FALSE(interpreter_.load(parse("")));
    EXPECT_EQ(stage_.lines(), (Lines{"- unreadable the file is empty"}));
    const Screen screen = interpreter_.screen();
    EXPECT_EQ(screen.title, "");
    EXPECT_EQ(screen.state, "cannot be played");
    EXPECT_EQ(screen.message, "This movie cannot be played: the file is empty");
    // A movie that could not be loaded answers no calls.
    EXPECT_EQ(call("OnProgress"), "(none)");
}

TEST(TranscriptLine, EscapesWhatWouldBreakALineAndTheEscapeItself) {
    using player::transcript::formatLine;
    struct Case {
        int line;
        const char* event;
        const char* detail;
        const char* written;
    } cases[] = {
        {0, "start", "", "- start\n"},
        {12, "reply", "", "12 reply\n"},
        {3, "reply", "<string>C:\\new\\temp</string>",
         "3 reply <string>C:\\\\new\\\\temp</string>\n"},
        {3, "reply", "a\r\nb\tc\\n", "3 reply a\\r\\nb\\tc\\\\n\n"},
        {7, "expect ok", "x", "7 expect ok x\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatLine(c.line, c.event, c.detail), c.written) << c.detail;
}

} // namespace
