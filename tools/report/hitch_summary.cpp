/*
 * Turns the printed text of hitch reports back into figures, then sums them up over a log or puts
 * a single report into words. ReadSections walks a report line by line and passes the list text to
 * ParseReportList. SummarizeReports merges the resulting sections by thread and function, while
 * HitchInWords looks at the first entry of a section. The line shapes come from the constants in
 * core/log_texts.h, so a report parses only while it is written with the same texts.
 */
#include "hitch_summary.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "core/log_texts.h"

namespace hw::report {
namespace {

constexpr std::string_view kThreadIndent = texts::kThreadHeadIndent;
constexpr std::string_view kListIndent = texts::kListIndent;
constexpr std::string_view kSelf = texts::kSelfList;
constexpr std::string_view kBusy = texts::kBusyIn;

// The whole view has to be a number that fits an int: "42x", " 42" and an overflowing value all
// fail. On failure out may still have been written, as "42x" leaves 42 there, so use it only after
// true.
bool ParseInt(std::string_view s, int& out) {
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

bool IsWaiting(std::string_view function) {
    return function.ends_with(std::string(texts::kWaitingInName) + ")") || function.ends_with(texts::kWaitingMark);
}

// The export name of an entry where it has one ("Tick" of "game.exe+0x10 (Tick+0x4)"), else the entry.
std::string ShortName(std::string_view function) {
    std::size_t open = function.find(" (");
    if (open != std::string_view::npos && function.substr(open + 2).starts_with(texts::kNoModule))
        return "code outside any module (" + std::string(function.substr(0, open)) + ")";
    // A parenthesis that starts with the waiting word holds no export name, so the text before it
    // is the name. Without a parenthesis open is npos and substr returns the whole entry.
    if (open == std::string_view::npos || function.substr(open + 2).starts_with(texts::kWaitingWord))
        return std::string(function.substr(0, open));
    std::string_view name = function.substr(open + 2);
    // Cuts at the offset, the comma or the closing parenthesis, whichever comes first: "Name+0x1,
    // waiting)" becomes "Name".
    name = name.substr(0, name.find_first_of("+,)"));
    return std::string(name);
}

struct Section {
    std::string thread;
    bool engine = false;
    int samples = 0;  // all (engine) or busy (other)
    std::vector<ListEntry> entries;
};

// The thread sections of one report, in order.
std::vector<Section> ReadSections(std::string_view report) {
    std::vector<Section> out;
    std::size_t pos = 0;
    while (pos < report.size()) {
        std::size_t eol = report.find('\n', pos);
        std::string_view line = report.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        pos = eol == std::string_view::npos ? report.size() : eol + 1;
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with(kSelf)) {
            // A self list belongs to the engine header read last. It is dropped when the latest
            // section is another thread's or already has entries, so the first list that yields
            // entries wins.
            if (!out.empty() && out.back().engine && out.back().entries.empty())
                out.back().entries = ParseReportList(line.substr(kSelf.size()));
            continue;
        }
        if (line.starts_with(kListIndent)) {
            // "        NAME: busy in B of S samples: list"
            std::string_view rest = line.substr(kListIndent.size());
            if (rest.starts_with(" ")) continue;  // the typical stack
            // Searched from the right because a thread's name may itself contain the phrase; the
            // last one stands before the figures.
            std::size_t busy = rest.rfind(kBusy);
            if (busy == std::string_view::npos) continue;
            std::string_view figures = rest.substr(busy + kBusy.size());
            std::size_t of = figures.find(texts::kBusyOf);
            std::size_t listAt = figures.find(texts::kBusySamplesEnd);
            int b = 0;
            if (of == std::string_view::npos || listAt == std::string_view::npos || !ParseInt(figures.substr(0, of), b))
                continue;
            // Only B is kept as the sample count, because the counts in this list are later
            // divided by the busy samples and not by S.
            out.push_back({std::string(rest.substr(0, busy)), false, b,
                           ParseReportList(figures.substr(listAt + texts::kBusySamplesEnd.size()))});
            continue;
        }
        if (line.starts_with(kThreadIndent) && line.ends_with(texts::kThreadHeadEnd) && !line.starts_with(kListIndent)) {
            // "      LABEL, N samples"
            std::string_view rest =
                line.substr(kThreadIndent.size(), line.size() - kThreadIndent.size() - texts::kThreadHeadEnd.size());
            // The last separator precedes the count, so a label that contains the separator stays
            // whole.
            std::size_t comma = rest.rfind(texts::kThreadHeadCount);
            int n = 0;
            if (comma != std::string_view::npos && ParseInt(rest.substr(comma + texts::kThreadHeadCount.size()), n))
                out.push_back({std::string(rest.substr(0, comma)), true, n, {}});
        }
    }
    return out;
}

}  // namespace

// For " a 42%, b (Name+0x1, waiting) 7%," the first comma closes a with 42. The next one follows
// "(Name+0x1", which is no number, so the entry runs on to the last comma and yields "b (Name+0x1,
// waiting)" with 7. An entry ends at a comma; text after the last one is not returned.
std::vector<ListEntry> ParseReportList(std::string_view list) {
    std::vector<ListEntry> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // A comma directly followed by another character, as in "Map<int,int>", belongs to the
        // name.
        if (list[i] != ',' || (i + 1 < list.size() && list[i + 1] != ' ')) continue;
        std::string_view entry = list.substr(start, i - start);
        std::size_t space = entry.rfind(' ');
        if (space == std::string_view::npos) continue;
        std::string_view figure = entry.substr(space + 1);
        if (figure.ends_with('%')) figure.remove_suffix(1);
        int value = 0;
        if (!ParseInt(figure, value)) continue;  // a comma inside a name: the entry goes on
        std::string_view function = entry.substr(0, space);
        while (!function.empty() && function.front() == ' ') function.remove_prefix(1);
        if (!function.empty()) out.push_back({std::string(function), value});
        // Moves only once a figure has been read, which is what joins the text around a rejected
        // comma.
        start = i + 1;
    }
    return out;
}

// Adds up samples and shares first, then averages, sorts and trims. The index maps hold places in
// the vectors, so they are valid only until the sorting starts.
std::vector<ThreadSummary> SummarizeReports(const HitchLog& log, std::size_t maxOthers) {
    std::vector<ThreadSummary> engine, others;
    // thread -> its place in its list; (thread place, function) -> the entry's place in the thread's list
    std::unordered_map<std::string, std::size_t> engineIndex, otherIndex;
    std::vector<std::unordered_map<std::string, std::size_t>> engineFunctions, otherFunctions;
    for (std::size_t k = 0; k < log.hitches.size(); ++k) {
        if (log.hitches[k].report.empty()) continue;
        for (const Section& s : ReadSections(log.hitches[k].report)) {
            auto& list = s.engine ? engine : others;
            auto& index = s.engine ? engineIndex : otherIndex;
            auto& functionIndex = s.engine ? engineFunctions : otherFunctions;
            // list.size() is the place a new thread is about to take; for a known thread
            // try_emplace ignores it and returns the stored place.
            auto [place, added] = index.try_emplace(s.thread, list.size());
            if (added) {
                list.push_back({s.thread, s.engine, 0, 0, {}});
                functionIndex.emplace_back();
            }
            // Taken after the push_back above, which may move the vector's elements and would
            // leave an earlier reference dangling.
            ThreadSummary& t = list[place->second];
            auto& functions = functionIndex[place->second];
            t.samples += s.samples;
            t.hitchCount += 1;
            for (const ListEntry& e : s.entries) {
                auto [it, addedEntry] = functions.try_emplace(e.function, t.entries.size());
                if (addedEntry) t.entries.push_back({e.function, 0, 0, {}, IsWaiting(e.function)});
                // An engine entry of 32% in 40 samples gives 12.8 and is counted as 13, and 13 of
                // 40 does print as 32%. The 1e-9 stops a product that rounding left just above a
                // whole number from going up by one.
                SummaryEntry& entry = t.entries[it->second];
                // Engine lists print floor(100 * n / samples): the smallest n that prints so.
                entry.samples += s.engine ? std::ceil(e.figure * static_cast<double>(s.samples) / 100.0 - 1e-9) : e.figure;
                // Still a sum here, turned into the mean below. A section without busy samples
                // adds 0 instead of dividing by zero.
                entry.share += s.engine ? e.figure / 100.0 : s.samples > 0 ? static_cast<double>(e.figure) / s.samples : 0.0;
                // k only rises, so comparing with the last index is enough to keep a hitch from
                // being listed twice.
                if (entry.hitches.empty() || entry.hitches.back() != k) entry.hitches.push_back(k);
            }
        }
    }
    for (auto* list : {&engine, &others})
        for (ThreadSummary& t : *list) {
            // Divides by all reports that list the thread, also those without this entry: 60% in
            // one of two reports becomes 30%.
            for (SummaryEntry& e : t.entries) e.share /= static_cast<double>(t.hitchCount);
            std::stable_sort(t.entries.begin(), t.entries.end(),
                             [](const SummaryEntry& a, const SummaryEntry& b) { return a.share > b.share; });
        }
    // Threads found in more hitches first; then by their samples.
    auto common = [](const ThreadSummary& a, const ThreadSummary& b) {
        return a.hitchCount != b.hitchCount ? a.hitchCount > b.hitchCount : a.samples > b.samples;
    };
    // The four tracked threads stay in report order; threads the game thread waited for (in the same
    // form) follow them, as many as the other threads.
    auto waitedFor = std::stable_partition(engine.begin(), engine.end(), [](const ThreadSummary& t) {
        return std::ranges::find(texts::kTrackedThreadLabels, t.thread) != std::end(texts::kTrackedThreadLabels);
    });
    // Only the threads behind waitedFor are sorted and trimmed; the tracked ones in front keep
    // their order and are never cut.
    std::stable_sort(waitedFor, engine.end(), common);
    if (static_cast<std::size_t>(engine.end() - waitedFor) > maxOthers)
        engine.erase(waitedFor + static_cast<std::ptrdiff_t>(maxOthers), engine.end());
    std::stable_sort(others.begin(), others.end(), common);
    // The test matters because resize would otherwise pad a short list with empty threads.
    if (others.size() > maxOthers) others.resize(maxOthers);
    engine.insert(engine.end(), others.begin(), others.end());
    return engine;
}

std::string HitchWords(const LoggedHitch& hitch) {
    return hitch.verdict.empty() ? HitchInWords(hitch.report) : hitch.verdict;
}

std::string HitchInWords(std::string_view report) {
    std::vector<Section> sections = ReadSections(report);
    std::vector<std::string> busy, waiting;
    const Section* busiestOther = nullptr;
    for (const Section& s : sections) {
        if (!s.engine) {
            // The strict comparison keeps the first thread on a tie. The pointer stays valid
            // because sections is not changed after this.
            if (!busiestOther || s.samples > busiestOther->samples) busiestOther = &s;
            continue;
        }
        if (s.entries.empty()) continue;
        // The first entry as printed is taken as the top one; nothing here sorts the list.
        const ListEntry& top = s.entries.front();
        if (IsWaiting(top.function)) {
            waiting.push_back(s.thread);
        } else {
            busy.push_back(s.thread + " busy in " + ShortName(top.function) + " (" + std::to_string(top.figure) + "%)");
        }
    }
    std::vector<std::string> parts = busy;
    if (!waiting.empty()) {
        std::string names;
        bool allThreads = true;
        for (const std::string& w : waiting) allThreads = allThreads && w.ends_with(" thread");
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            std::string name = waiting[i];
            // Drops the 7 characters of " thread", so "render thread" and "RHI thread" become
            // "render and RHI threads waiting". If one label lacks that ending, the names all stay
            // whole.
            if (allThreads && waiting.size() > 1) name.resize(name.size() - 7);
            names += (i == 0 ? "" : i + 1 == waiting.size() ? " and " : ", ") + name;
        }
        parts.push_back(names + (waiting.size() > 1 && allThreads ? " threads" : "") + " waiting");
    }
    if (busiestOther) {
        std::string text = "busiest other thread: " + busiestOther->thread + " (" +
                           std::to_string(busiestOther->samples) + " busy sample" +
                           (busiestOther->samples == 1 ? "" : "s");
        if (!busiestOther->entries.empty()) text += ", in " + ShortName(busiestOther->entries.front().function);
        parts.push_back(text + ")");
    }
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
    return out;
}

}  // namespace hw::report
