#pragma once

// Reads the service log back, line by line, as level and text.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zub::service::test {

struct LogLine {
    std::string level;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

// The lines of the service log written after the start lines (or after the last Clear).
class LogReader {
  public:
    explicit LogReader(std::string path) : path_(std::move(path)) { Clear(); }

    std::vector<LogLine> Lines() const {
        std::vector<LogLine> result;
        auto all = Raw();
        for (size_t i = skip_; i < all.size(); ++i) {
            const std::string& line = all[i];
            // Every start begins with an empty line.
            if (line.empty())
                continue;
            // "dd/mm/yyyy hh:mm:ss" + 3 blanks + level padded to 7 + 3 blanks + text.
            EXPECT_GE(line.size(), 32u) << line;
            if (line.size() < 32)
                continue;
            std::string level = line.substr(22, 7);
            level.erase(level.find_last_not_of(' ') + 1);
            std::string text = line.substr(32);
            if (text.rfind("Starting ZUB Service version ", 0) == 0)
                continue;
            result.push_back({level, text});
        }
        return result;
    }
    std::vector<std::string> Texts(const std::string& level) const {
        std::vector<std::string> result;
        for (const auto& l : Lines())
            if (l.level == level)
                result.push_back(l.text);
        return result;
    }
    void Clear() { skip_ = Raw().size(); }

    // The file's complete lines without their CR LF; a line still being written is left out.
    std::vector<std::string> Raw() const {
        std::ifstream in(path_, std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), {});
        std::vector<std::string> lines;
        size_t begin = 0;
        for (size_t end; (end = all.find('\n', begin)) != std::string::npos; begin = end + 1) {
            std::string line = all.substr(begin, end - begin);
            EXPECT_TRUE(!line.empty() && line.back() == '\r') << "no CR LF: " << line;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }

  private:
    std::string path_;
    size_t skip_ = 0;
};

}  // namespace zub::service::test
