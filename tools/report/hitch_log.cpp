#include "hitch_log.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "frame_csv.h"

#include "frame/frame_metrics.h"

namespace hw::report {
namespace {

constexpr std::string_view kReportHead = "    where the time went in the ";
constexpr std::string_view kVerdict = "    verdict: ";
constexpr std::string_view kNoReport = "    no report for frame ";
constexpr std::string_view kStillRunning = "STILL RUNNING ";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::size_t kMaxReportDistance = 200;  // lines between a report and its hitch line

bool IsStamp(std::string_view line) {
    if (line.size() < 15 || line[0] != '[' || line[13] != ']' || line[14] != ' ') return false;
    for (int i : {1, 2, 4, 5, 7, 8, 10, 11, 12})
        if (line[i] < '0' || line[i] > '9') return false;
    return line[3] == ':' && line[6] == ':' && line[9] == '.';
}

// A finite, non-negative number as the mod prints it; "nan" and "inf" are refused.
bool ParseDouble(std::string_view s, double& out) {
    if (s.empty() || s[0] == '-' || s[0] == '+') return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::fixed);
    return ec == std::errc() && end == s.data() + s.size() && std::isfinite(out);
}

bool ParseFrame(std::string_view s, uint64_t& out) {
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// "... (frame N)" at the end of what follows the number: N, or nothing.
std::optional<uint64_t> FrameInBrackets(std::string_view rest) {
    constexpr std::string_view kFrame = " (frame ";
    if (!rest.starts_with(kFrame)) return std::nullopt;
    rest.remove_prefix(kFrame.size());
    std::size_t close = rest.find(')');
    uint64_t frame = 0;
    if (close == std::string_view::npos || !ParseFrame(rest.substr(0, close), frame)) return std::nullopt;
    return frame;
}

// "[HH:MM:SS.mmm] HITCH %.1f ms (frame %llu)" with an optional " | display queries %.1f ms".
std::optional<LoggedHitch> ParseHitchLine(std::string_view line) {
    constexpr std::string_view kHitch = metrics::kHitchWord;
    if (!IsStamp(line) || line.substr(15, kHitch.size()) != kHitch) return std::nullopt;
    LoggedHitch h;
    h.stamp = std::string(line.substr(1, 12));
    std::string_view rest = line.substr(15 + kHitch.size());
    std::size_t msEnd = rest.find(metrics::kHitchFrameText);
    if (msEnd == std::string_view::npos || !ParseDouble(rest.substr(0, msEnd), h.ms)) return std::nullopt;
    h.msText = std::string(rest.substr(0, msEnd));
    rest.remove_prefix(msEnd + metrics::kHitchFrameText.size());
    std::size_t close = rest.find(')');
    if (close == std::string_view::npos || !ParseFrame(rest.substr(0, close), h.frame)) return std::nullopt;
    rest.remove_prefix(close + 1);
    constexpr std::string_view kDisplay = metrics::kDisplaySuffixText;
    if (rest.substr(0, kDisplay.size()) == kDisplay && rest.size() > kDisplay.size() + 3 &&
        rest.substr(rest.size() - 3) == " ms") {
        double display = 0.0;
        if (ParseDouble(rest.substr(kDisplay.size(), rest.size() - kDisplay.size() - 3), display))
            h.displayMs = display;
    }
    h.lineText = std::string(line);
    return h;
}

// "[HH:MM:SS.mmm] STILL RUNNING %.1f s (frame %llu)"
std::optional<LoggedFreeze> ParseFreezeLine(std::string_view line) {
    if (!IsStamp(line) || line.substr(15, kStillRunning.size()) != kStillRunning) return std::nullopt;
    std::string_view rest = line.substr(15 + kStillRunning.size());
    std::size_t unit = rest.find(" s (frame ");
    double seconds = 0.0;
    if (unit == std::string_view::npos || !ParseDouble(rest.substr(0, unit), seconds)) return std::nullopt;
    auto frame = FrameInBrackets(rest.substr(unit + 2));
    if (!frame) return std::nullopt;
    LoggedFreeze f;
    f.stamp = std::string(line.substr(1, 12));
    f.secondsText = std::string(rest.substr(0, unit));
    f.frame = *frame;
    f.report = std::string(line);
    return f;
}

struct PendingReport {
    std::size_t line;
    std::size_t lastLine;
    std::string msText;
    std::string text;
    std::optional<uint64_t> frame;  // ", frame N:" in the heading
    std::string verdict;
    bool placed = false;
};

void Attach(LoggedHitch& h, PendingReport& report) {
    h.report = std::move(report.text);
    h.reportLine = report.line;
    h.reportMsText = report.msText;
    h.verdict = std::move(report.verdict);
    report.placed = true;
}

// The hitch line of this frame still free for the line, nearest to it; null when none. A frame's
// number names one hitch line, except in logs of several runs pasted together: the search outwards
// is bounded so that such a log stays linear.
LoggedHitch* HitchOfFrame(HitchLog& log, const std::unordered_map<uint64_t, std::vector<std::size_t>>& byFrame,
                          uint64_t frame, std::size_t line, bool wantsReport) {
    auto found = byFrame.find(frame);
    if (found == byFrame.end()) return nullptr;
    const std::vector<std::size_t>& list = found->second;  // in line order
    auto available = [&](std::size_t k) {
        const LoggedHitch& h = log.hitches[k];
        return wantsReport ? h.report.empty() : h.noReport.empty();
    };
    auto at = std::lower_bound(list.begin(), list.end(), line,
                               [&](std::size_t k, std::size_t l) { return log.hitches[k].line < l; });
    auto up = at, down = at;
    for (int steps = 0; steps < 64 && (up != list.end() || down != list.begin()); ++steps) {
        const bool takeUp = up != list.end() &&
                            (down == list.begin() || log.hitches[*up].line - line <= line - log.hitches[*std::prev(down)].line);
        std::size_t k = takeUp ? *up++ : *--down;
        if (available(k)) return &log.hitches[k];
    }
    return nullptr;
}

}  // namespace

LogResult ParseHitchLog(std::string_view text) {
    LogResult result;
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());  // an editor's byte-order mark
    if (text.empty()) {
        result.error = "the file is empty";
        return result;
    }
    HitchLog log;
    std::vector<PendingReport> reports;
    std::vector<std::pair<std::size_t, std::string>> noReports;  // line, the whole line
    std::string* open = nullptr;      // the report whose indented lines are being read
    std::string* openVerdict = nullptr;
    bool verdictNext = false;         // the line right after a heading may be its verdict
    std::size_t* openLast = nullptr;
    std::size_t pos = 0;
    bool sawFirst = false;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        std::string_view line = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        pos = eol == std::string_view::npos ? text.size() : eol + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++log.lineCount;
        if (!sawFirst) {
            if (line.empty()) continue;
            sawFirst = true;
            if (line == kCsvHeader) {
                result.error = "this is a frame-time CSV, not Hitchwarden.log";
                return result;
            }
            if (!IsStamp(line)) {
                result.error = "not a Hitchwarden log: the first line is \"" + Printable(line) +
                               "\", expected a line that begins with a [HH:MM:SS.mmm] time stamp";
                return result;
            }
        }
        if (open && verdictNext && line.starts_with(kVerdict)) {
            verdictNext = false;
            *open += '\n';
            *open += line;
            *openVerdict = std::string(line.substr(kVerdict.size()));
            if (openLast) *openLast = log.lineCount;
            continue;
        }
        verdictNext = false;
        if (open && line.substr(0, 6) == "      ") {
            *open += '\n';
            *open += line;
            if (openLast) *openLast = log.lineCount;
            continue;
        }
        open = nullptr;
        openVerdict = nullptr;
        openLast = nullptr;
        if (line.substr(0, kReportHead.size()) == kReportHead) {
            std::string_view rest = line.substr(kReportHead.size());
            std::size_t msEnd = rest.find(" ms frame");
            PendingReport report{log.lineCount, log.lineCount, std::string(rest.substr(0, msEnd)), std::string(line),
                                 std::nullopt, {}, false};
            // "... (sampled after 20 ms), frame 20:"
            constexpr std::string_view kFrame = "), frame ";
            std::size_t at = rest.rfind(kFrame);
            uint64_t frame = 0;
            if (at != std::string_view::npos && rest.ends_with(':') &&
                ParseFrame(rest.substr(at + kFrame.size(), rest.size() - 1 - at - kFrame.size()), frame))
                report.frame = frame;
            reports.push_back(std::move(report));
            open = &reports.back().text;
            openVerdict = &reports.back().verdict;
            openLast = &reports.back().lastLine;
            verdictNext = true;
            continue;
        }
        if (line.starts_with(kNoReport)) {
            noReports.emplace_back(log.lineCount, std::string(line));
            continue;
        }
        if (!IsStamp(line)) continue;
        log.gameExiting = line.substr(15) == "game exiting";
        // "[stamp] ---- 30 s | ... | hitches >= 40 ms: 1", the summary's window line.
        constexpr std::string_view kThreshold = " | hitches >= ";
        if (line.substr(15, 5) == "---- ") {
            std::size_t at = line.rfind(kThreshold);
            std::size_t end = at == std::string_view::npos ? at : line.find(" ms: ", at);
            double ms = 0.0;
            if (log.hitchMs == 0.0 && end != std::string_view::npos &&
                ParseDouble(line.substr(at + kThreshold.size(), end - at - kThreshold.size()), ms) && ms > 0.0)
                log.hitchMs = ms;
            continue;
        }
        if (auto hitch = ParseHitchLine(line)) {
            hitch->line = log.lineCount;
            log.lastFrame = std::max(log.lastFrame, hitch->frame);
            log.hitches.push_back(std::move(*hitch));
            continue;
        }
        if (auto freeze = ParseFreezeLine(line)) {
            freeze->line = log.lineCount;
            log.freezes.push_back(std::move(*freeze));
            open = &log.freezes.back().report;
            openVerdict = &log.freezes.back().verdict;
            verdictNext = true;
        }
    }
    if (!sawFirst) {
        result.error = "the file holds only empty lines";
        return result;
    }
    // Frames to hitch lines: a frame's number names one frame, wherever its lines landed.
    std::unordered_map<uint64_t, std::vector<std::size_t>> byFrame;
    for (std::size_t k = 0; k < log.hitches.size(); ++k) byFrame[log.hitches[k].frame].push_back(k);
    for (auto& [line, whole] : noReports) {
        // "    no report for frame N: reason"
        std::string_view rest = std::string_view(whole).substr(kNoReport.size());
        std::size_t colon = rest.find(": ");
        uint64_t frame = 0;
        if (colon == std::string_view::npos || !ParseFrame(rest.substr(0, colon), frame)) continue;
        if (LoggedHitch* h = HitchOfFrame(log, byFrame, frame, line, false))
            h->noReport = std::string(rest.substr(colon + 2));
    }
    for (PendingReport& report : reports) {
        if (!report.frame) continue;
        if (LoggedHitch* h = HitchOfFrame(log, byFrame, *report.frame, report.line, true)) Attach(*h, report);
    }
    for (PendingReport& report : reports) {
        if (report.frame) continue;
        // Hitches are in line order: look outwards from the report's line, nearest first.
        auto after = std::lower_bound(log.hitches.begin(), log.hitches.end(), report.line,
                                      [](const LoggedHitch& h, std::size_t line) { return h.line < line; });
        auto usable = [&](const LoggedHitch& h) { return h.report.empty() && h.msText == report.msText; };
        LoggedHitch* best = nullptr;
        std::size_t bestDistance = kMaxReportDistance + 1;
        for (auto it = after; it != log.hitches.end() && it->line - report.line < bestDistance; ++it) {
            if (usable(*it)) {
                best = &*it;
                bestDistance = it->line - report.line;
                break;
            }
        }
        for (auto it = after; it != log.hitches.begin();) {
            --it;
            if (report.line - it->line >= bestDistance) break;
            if (usable(*it)) {
                best = &*it;
                break;
            }
        }
        if (best) Attach(*best, report);
    }
    for (PendingReport& report : reports) {
        if (report.placed) continue;
        auto after = std::lower_bound(log.hitches.begin(), log.hitches.end(), report.line,
                                      [](const LoggedHitch& h, std::size_t line) { return h.line < line; });
        if (!report.frame && after != log.hitches.begin() && std::prev(after)->line + 1 == report.line &&
            std::prev(after)->report.empty()) {
            Attach(*std::prev(after), report);
        } else if (!report.frame && after != log.hitches.end() && after->line == report.lastLine + 1 &&
                   after->report.empty()) {
            Attach(*after, report);
        } else {
            log.orphanReports.push_back({report.line, std::move(report.text)});
        }
    }
    result.log = std::move(log);
    return result;
}

}  // namespace hw::report
