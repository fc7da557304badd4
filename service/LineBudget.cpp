/*
 * Keeps one Period for each (uid, text) pair. Take writes the first kLinesPerPeriod lines of each
 * period and counts the rest. The count of an ended period is reported by the next Take for that
 * pair or by Flush, and FlushAll reports every period whether ended or not.
 */
#include "service/LineBudget.h"

namespace zub::service {

bool TLineBudget::Ended(const Period& P, TimePoint Now) {
    // A clock set back starts a new period rather than stretching the old one.
    return Now < P.Start || Now - P.Start >= kPeriod;
}

std::string TLineBudget::LeftOutLine(std::optional<uid_t> Uid, const std::string& Text,
                                     int64_t Count) {
    const std::string from = Uid ? "from clients of uid " + std::to_string(*Uid)
                                 : std::string("from clients that had gone when they were read");
    // A count of 1 takes the singular "line".
    return "Left out " + std::to_string(Count) + (Count == 1 ? " more line \"" : " more lines \"") +
           Text + "\" " + from + ".";
}

std::vector<std::string> TLineBudget::Take(std::optional<uid_t> Uid, const std::string& Text,
                                           TimePoint Now) {
    std::vector<std::string> lines;
    // A new period starting at Now is created only for a pair not yet seen; an existing pair keeps
    // its Start.
    auto [it, fresh] = FPeriods.try_emplace(Key{Uid, Text}, Period{Now});
    Period& period = it->second;
    // For example, with 5 lines written from start S and 3 left out, a Take at S+10min returns the
    // left-out line for 3 and then Text, which opens the new period.
    if (!fresh && Ended(period, Now)) {
        if (period.LeftOut > 0)
            lines.push_back(LeftOutLine(Uid, Text, period.LeftOut));
        period = Period{Now};
    }
    if (period.Written < kLinesPerPeriod) {
        ++period.Written;
        lines.push_back(Text);
    } else {
        ++period.LeftOut;
    }
    return lines;
}

template <typename Pick>
std::vector<std::string> TLineBudget::FlushPeriods(Pick Done) {
    std::vector<std::string> lines;
    for (auto it = FPeriods.begin(); it != FPeriods.end();) {
        if (!Done(it->second)) {
            ++it;
            continue;
        }
        if (it->second.LeftOut > 0)
            lines.push_back(LeftOutLine(it->first.first, it->first.second, it->second.LeftOut));
        // erase returns the next iterator, so removing entries does not break the loop.
        it = FPeriods.erase(it);
    }
    return lines;
}

std::vector<std::string> TLineBudget::Flush(TimePoint Now) {
    return FlushPeriods([Now](const Period& P) { return Ended(P, Now); });
}

std::vector<std::string> TLineBudget::FlushAll() {
    return FlushPeriods([](const Period&) { return true; });
}

}  // namespace zub::service
