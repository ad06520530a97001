#pragma once
// What the hitches of a run have in common, read back from the hitch reports of its log: where each
// thread's samples fell across all reports, and one line in words for each hitch.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hitch_log.h"

namespace hw::report {

// One function of a thread's list across the run.
struct SummaryEntry {
    std::string function;             // as the report prints it: "module+0x1a2b (Name+0x14)"
    double samples = 0;               // samples of this thread that fell in it, over all reports
    double share = 0;                 // its mean share of the thread's samples per report, 0 to 1
    std::vector<std::size_t> hitches; // the hitches (indexes into HitchLog::hitches) it appears in
    bool waiting = false;             // a wait function of the system
};

struct ThreadSummary {
    std::string thread;   // "game thread", or an other thread's name
    bool engine = false;  // one of the four tracked threads: shares of all samples, by self entries
    double samples = 0;   // all samples (engine threads) or busy samples (other threads)
    std::size_t hitchCount = 0;  // reports that list the thread
    std::vector<SummaryEntry> entries;  // most samples first
};

// Engine threads in report order, then the other threads by busy samples, at most maxOthers.
// Engine threads count where their samples were on top of the stack (the self lists); other threads
// where their busy samples were anywhere on the stack (their lists). Each report weighs the same,
// however many samples it holds: an entry's share is the mean, over the reports that list the
// thread, of its share of the thread's samples in each. Linear in the size of the reports.
std::vector<ThreadSummary> SummarizeReports(const HitchLog& log, std::size_t maxOthers = 5);

// The line in words for a hitch: its verdict line as logged, else HitchInWords of its report.
std::string HitchWords(const LoggedHitch& hitch);

// One line in words from the report's own figures, e.g. "game thread busy in Tick (62%); render and RHI
// threads waiting; busiest other thread: Worker 3 (13 busy samples)". Empty without a report.
std::string HitchInWords(std::string_view report);

// One list entry: the function's text and its figure (a percentage or a count).
struct ListEntry {
    std::string function;
    int figure = 0;
};
// The entries of a report list such as " a 42%, b (Name+0x1, waiting) 7%," or " a 3, b 1,".
std::vector<ListEntry> ParseReportList(std::string_view list);

}  // namespace hw::report
