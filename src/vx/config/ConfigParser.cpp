/*
 * Turns text into a Config tree and back. parseFile reads the whole file first, then parseLines
 * walks it line by line, keeping a stack of the open sections indexed by level. toText hands the
 * root to writeEntries, which recurses into sub-sections with the depth that sets their bracket
 * count.
 */
#include "vx/config/ConfigParser.h"

#include "vx/Exception.h"
#include "vx/config/ConfigFile.h"

#include <vector>

namespace vx::config {

namespace {

constexpr std::string_view kWhitespace = " \t\r\n\f\v";

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(kWhitespace);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(kWhitespace);
    return text.substr(first, last - first + 1);
}

void writeEntries(std::string& out, const Config& section, std::size_t depth) {
    // Values first: the format cannot close a section, so a value after a sub-section
    // would read back inside that sub-section.
    section.forEach([&](const std::string& key, const std::shared_ptr<ConfigBase>& node) {
        if (dynamic_cast<const Config*>(node.get()) != nullptr) {
            return 0;
        }
        out.append(key).append(" = ");
        if (const auto* text = dynamic_cast<const ConfigText*>(node.get())) {
            out.append(text->value());
        } else if (const auto* flag = dynamic_cast<const ConfigBool*>(node.get())) {
            out.append(flag->value() ? "true" : "false");
        } else if (const auto* number = dynamic_cast<const ConfigInt*>(node.get())) {
            out.append(std::to_string(number->value()));
        }
        out.push_back('\n');
        return 0;
    });
    section.forEach([&](const std::string& key, const std::shared_ptr<ConfigBase>& node) {
        if (const auto* child = dynamic_cast<const Config*>(node.get())) {
            // Depth 0 writes a child as "[name]" and its child as "[[name]]", matching the levels
            // the reader counts.
            out.append(repeat("[", depth + 1)).append(key).append(repeat("]", depth + 1));
            out.push_back('\n');
            writeEntries(out, *child, depth + 1);
        }
        return 0;
    });
}

} // namespace

std::shared_ptr<Config> ConfigParser::parse(const std::string& text) {
    return parseLines(text, std::nullopt);
}

std::shared_ptr<Config> ConfigParser::parseFile(const std::string& path) {
    return parseLines(readFileText(path), path);
}

std::shared_ptr<Config> ConfigParser::parseLines(std::string_view text,
                                                 const Config::FilePath& path) {
    auto root = std::make_shared<Config>(path);
    // open[L] is the currently open section of level L, and open[0] is the root; level is the
    // depth of the last header.
    std::vector<Config*> open{root.get()};
    std::size_t level = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = trim(text.substr(at, end - at));
        // Moves past the newline; on a last line without one, at becomes size + 1 and the loop
        // ends.
        at = end + 1;
        if (isSkippedLine(line)) {
            continue;
        }
        if (line.front() == '[') {
            auto [headerLevel, name] = parseSectionHeader(line);
            // Example: after "[a]" level is 1, so "[[[c]]]" with level 3 exceeds 2 and fails.
            if (headerLevel == 0 || headerLevel > level + 1) {
                throw VXException("Level mismatch!");
            }
            auto section = std::make_shared<Config>(path, root);
            // Drops the sections of level headerLevel and deeper, leaving the parent at the back.
            // With open {root, a, b} from "[a]" and "[[b]]", a header "[c]" cuts it to {root}, so
            // c goes under the root.
            open.resize(headerLevel);
            Config* parent = open.back();
            open.push_back(section.get());
            parent->setEntry(name, std::move(section));
            level = headerLevel;
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue; // see the header: a stray line without "=" is skipped
        }
        // Only the first "=" splits: "a = b = c" gives key "a" and value "b = c".
        open.back()->setString(std::string(trim(line.substr(0, equals))),
                               std::string(trim(line.substr(equals + 1))));
    }
    return root;
}

std::pair<std::size_t, std::string> ConfigParser::parseSectionHeader(std::string_view line) {
    const std::size_t n = line.size();
    std::size_t i = 0;
    std::size_t opening = 0;
    for (; i < n; ++i) {
        if (line[i] == '[') {
            ++opening;
        } else if (line[i] != ' ') {
            break;
        }
    }
    std::size_t closing = 0;
    std::size_t j = n; // one past the last character of the name
    // The scan stops one character after i, so at least one character is left for the name.
    // Example: "[[ b ]]" gives i = 3, j = 4, level 2 and name "b".
    for (; j > i + 1; --j) {
        const char c = line[j - 1];
        if (c == ']') {
            ++closing;
        } else if (c != ' ') {
            break;
        }
    }
    // When i reaches the end, the line held only brackets and spaces, such as "[[".
    if (closing != opening || i >= n) {
        throw VXException("Level mismatch!");
    }
    return {opening, std::string(line.substr(i, j - i))};
}

bool ConfigParser::isSkippedLine(std::string_view line) {
    return line.empty() || line.front() == '#';
}

std::string ConfigParser::toText(const Config& root) {
    std::string out;
    writeEntries(out, root, 0);
    return out;
}

} // namespace vx::config
