// The child program of the host tests of piped children and of the installation
// engine: as the stand-in product installer, it prints "Installing NAME" (or
// "Uninstalling NAME"), what the options ask for, then "Installed NAME" (or "Removed
// NAME"). Its first two arguments are the verb and the name; options:
//
//   -stderr A,B,C     the lines A, B and C on standard error
//   -blank-stderr N   N blank lines on standard error
//   -lines N          N numbered lines "line K" on standard output
//   -line-size N      each numbered line padded to N bytes
//   -split 1          every line end written as CR, a pause, then LF, in two writes
//   -both N           N lines on each stream, alternately, without pausing
//   -crash 1          dies by a signal in the middle of a line
//   -args 1           each argument, the program's path included, as a line "[ARG]"
//   -fds 1            "stdin null" when standard input is the null device, and
//                     "inherited FD" for each other descriptor that is one of the
//                     pipes of standard output or standard error
//   -hold 1           its process id as a line, then waits until it is killed
//   -exit N           ends with the code N
//   -descendant S     first starts a process that keeps its standard output and error
//                     open and runs until the process that started this one has
//                     ended (at most S seconds); prints "descendant PID" with its id
//
// Built without the sanitizers: a crash must be the program's, not a report.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool split = false;

void line(std::FILE* to, const std::string& text) {
    if (split) {
        std::fprintf(to, "%s\r", text.c_str());
        std::fflush(to);
        usleep(20000);
        std::fputc('\n', to);
        std::fflush(to);
        return;
    }
    std::fprintf(to, "%s\r\n", text.c_str());
}

std::string option(const std::vector<std::string>& args, const std::string& name) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == name) {
            return args[i + 1];
        }
    }
    return {};
}

long number(const std::vector<std::string>& args, const std::string& name) {
    return std::strtol(option(args, name).c_str(), nullptr, 10);
}

bool samePipe(const struct stat& a, const struct stat& b) {
    return S_ISFIFO(a.st_mode) && S_ISFIFO(b.st_mode) && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

void reportDescriptors() {
    struct stat in {};
    struct stat null {};
    if (fstat(0, &in) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(in.st_mode) &&
        in.st_rdev == null.st_rdev) {
        line(stdout, "stdin null");
    }
    struct stat out {};
    struct stat err {};
    fstat(1, &out);
    fstat(2, &err);
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) {
        line(stdout, "no /proc/self/fd");
        return;
    }
    while (const dirent* entry = readdir(folder)) {
        const int fd = std::atoi(entry->d_name);
        struct stat s {};
        if (entry->d_name[0] == '.' || fd <= 2 || fd == dirfd(folder) || fstat(fd, &s) != 0) {
            continue;
        }
        if (samePipe(s, out) || samePipe(s, err)) {
            line(stdout, "inherited " + std::to_string(fd));
        }
    }
    closedir(folder);
}

// A process of our own that holds both streams, as an installer's helper does.
pid_t startDescendant(long seconds) {
    const pid_t watched = getppid();
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    for (long tick = 0; tick < seconds * 10 && kill(watched, 0) == 0; ++tick) {
        usleep(100000);
    }
    _exit(0);
}

} // namespace

int main(int argc, char** argv) {
    // As a Windows program's writes fail once nobody reads, these fail instead of
    // ending the program.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    split = option(args, "-split") == "1";
    const std::string verb = args.empty() ? "" : args[0];
    const std::string name = args.size() > 1 ? args[1] : "";

    if (option(args, "-hold") == "1") {
        line(stdout, std::to_string(getpid()));
        std::fflush(stdout);
        for (;;) {
            pause();
        }
    }
    line(stdout, verb == "uninstall" ? "Uninstalling " + name : "Installing " + name);
    if (const long seconds = number(args, "-descendant"); seconds > 0) {
        line(stdout, "descendant " + std::to_string(startDescendant(seconds)));
    }
    if (option(args, "-args") == "1") {
        for (int i = 0; i < argc; ++i) {
            line(stdout, std::string("[") + argv[i] + "]");
        }
    }
    if (option(args, "-fds") == "1") {
        reportDescriptors();
    }

    const long lines = number(args, "-lines");
    const long size = number(args, "-line-size");
    for (long k = 1; k <= lines; ++k) {
        std::string text = "line " + std::to_string(k);
        if (size > static_cast<long>(text.size())) {
            text += " ";
            text.resize(static_cast<std::size_t>(size), static_cast<char>('a' + k % 26));
        }
        line(stdout, text);
    }

    const long both = number(args, "-both");
    for (long k = 1; k <= both; ++k) {
        line(stdout, "out " + std::to_string(k));
        line(stderr, "err " + std::to_string(k));
    }

    if (option(args, "-crash") == "1") {
        std::fflush(stdout);
        std::fflush(stderr);
        const char half[] = "half a li";
        if (write(1, half, std::strlen(half)) < 0) {
            return 2;
        }
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }

    for (long k = number(args, "-blank-stderr"); k > 0; --k) {
        line(stderr, "  ");
    }
    std::string errors = option(args, "-stderr");
    while (!errors.empty()) {
        const std::size_t comma = errors.find(',');
        line(stderr, errors.substr(0, comma));
        errors = comma == std::string::npos ? "" : errors.substr(comma + 1);
    }

    line(stdout, verb == "uninstall" ? "Removed " + name : "Installed " + name);
    std::fflush(stdout);
    std::fflush(stderr);
    return static_cast<int>(number(args, "-exit"));
}
