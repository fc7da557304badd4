#pragma once

// Bounds the log lines that pipe clients can make the service write. Per uid and per text, the
// first few lines of each period are written; the rest are counted, and one line at the end of
// the period says how many were left out. A client that reconnects keeps its uid, so a loop of
// junk messages cannot fill the disk however it connects.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zub::service {

class TLineBudget {
  public:
    using TimePoint = std::chrono::system_clock::time_point;

    static constexpr int kLinesPerPeriod = 5;
    static constexpr std::chrono::minutes kPeriod{10};

    // The lines to write for one more Text from a client of Uid (nullopt: a client that was gone
    // before its message was read): the count of the period that ended, if it left lines out,
    // then Text while the period's lines last. Empty when Text is left out.
    std::vector<std::string> Take(std::optional<uid_t> Uid, const std::string& Text, TimePoint Now);
    // The counts of the periods that have ended by Now; those periods are forgotten.
    std::vector<std::string> Flush(TimePoint Now);
    // The counts of every period, ended or not, and all of them forgotten: what a stop must not
    // lose.
    std::vector<std::string> FlushAll();

    // The line that says Count lines Text of Uid's clients were left out.
    static std::string LeftOutLine(std::optional<uid_t> Uid, const std::string& Text,
                                   int64_t Count);

  private:
    struct Period {
        TimePoint Start;
        int Written = 0;
        int64_t LeftOut = 0;
    };
    using Key = std::pair<std::optional<uid_t>, std::string>;

    static bool Ended(const Period& P, TimePoint Now);
    // The counts of the periods that Done picks, which are forgotten.
    template <typename Pick>
    std::vector<std::string> FlushPeriods(Pick Done);

    std::map<Key, Period> FPeriods;
};

}  // namespace zub::service
