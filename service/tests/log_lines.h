#pragma once

// Reading the service log back in tests.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zub::service::test {

// The lines of a log file (ended by CR LF), each without its date and time and the three blanks
// after them: level and text, as "INFO      User alice logged on.". Empty lines stay empty.
inline std::vector<std::string> LogLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = all.find("\r\n", at)) != std::string::npos; at = end + 2) {
        std::string line = all.substr(at, end - at);
        lines.push_back(line.size() > 22 ? line.substr(22) : line);
    }
    return lines;
}

}  // namespace zub::service::test
