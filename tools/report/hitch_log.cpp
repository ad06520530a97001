#include "hitch_log.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "frame_csv.h"

#include "core/log_texts.h"

namespace hw::report {
namespace {

using texts::kStampedPrefix;
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::size_t kMaxReportDistance = 200;  // lines between a report and its hitch line

bool IsStamp(std::string_view line) {
    static_assert(kStampedPrefix == 15);
    if (line.size() < kStampedPrefix || line[0] != '[' || line[13] != ']' || line[14] != ' ') return false;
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
    if (!rest.starts_with(texts::kFrameInBrackets)) return std::nullopt;
    rest.remove_prefix(texts::kFrameInBrackets.size());
    std::size_t close = rest.find(')');
    uint64_t frame = 0;
    if (close == std::string_view::npos || !ParseFrame(rest.substr(0, close), frame)) return std::nullopt;
    return frame;
}

// "[HH:MM:SS.mmm] HITCH %.1f ms (frame %llu)" with an optional " | display queries %.1f ms".
std::optional<LoggedHitch> ParseHitchLine(std::string_view line) {
    constexpr std::string_view kHitch = texts::kHitchWord;
    if (!IsStamp(line) || line.substr(kStampedPrefix, kHitch.size()) != kHitch) return std::nullopt;
    LoggedHitch h;
    h.stamp = std::string(line.substr(1, texts::kStampChars));
    std::string_view rest = line.substr(kStampedPrefix + kHitch.size());
    std::size_t msEnd = rest.find(texts::kHitchFrameText);
    if (msEnd == std::string_view::npos || !ParseDouble(rest.substr(0, msEnd), h.ms)) return std::nullopt;
    h.msText = std::string(rest.substr(0, msEnd));
    rest.remove_prefix(msEnd + texts::kHitchFrameText.size());
    std::size_t close = rest.find(')');
    if (close == std::string_view::npos || !ParseFrame(rest.substr(0, close), h.frame)) return std::nullopt;
    rest.remove_prefix(close + 1);
    constexpr std::string_view kDisplay = texts::kDisplaySuffixText;
    constexpr std::string_view kUnit = texts::kDisplaySuffixUnit;
    if (rest.starts_with(kDisplay) && rest.size() > kDisplay.size() + kUnit.size() && rest.ends_with(kUnit)) {
        double display = 0.0;
        if (ParseDouble(rest.substr(kDisplay.size(), rest.size() - kDisplay.size() - kUnit.size()), display))
            h.displayMs = display;
    }
    h.lineText = std::string(line);
    return h;
}

// "[HH:MM:SS.mmm] STILL RUNNING %.1f s (frame %llu)"
std::optional<LoggedFreeze> ParseFreezeLine(std::string_view line) {
    constexpr std::string_view kStill = texts::kStillRunning;
    if (!IsStamp(line) || line.substr(kStampedPrefix, kStill.size()) != kStill) return std::nullopt;
    std::string_view rest = line.substr(kStampedPrefix + kStill.size());
    std::size_t unit = rest.find(std::string(texts::kFreezeSecondsEnd) + std::string(texts::kFrameInBrackets));
    double seconds = 0.0;
    if (unit == std::string_view::npos || !ParseDouble(rest.substr(0, unit), seconds)) return std::nullopt;
    auto frame = FrameInBrackets(rest.substr(unit + texts::kFreezeSecondsEnd.size()));
    if (!frame) return std::nullopt;
    LoggedFreeze f;
    f.stamp = std::string(line.substr(1, texts::kStampChars));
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

// "    where the time went in the 52.3 ms frame (sampled after 20 ms), frame 20:"
std::optional<PendingReport> ParseReportHeading(std::string_view line, std::size_t lineNumber) {
    if (!line.starts_with(texts::kReportHeading)) return std::nullopt;
    std::string_view rest = line.substr(texts::kReportHeading.size());
    std::size_t msEnd = rest.find(texts::kReportHeadingMsEnd);
    PendingReport report{lineNumber, lineNumber, std::string(rest.substr(0, msEnd)), std::string(line),
                         std::nullopt, {}, false};
    constexpr std::string_view kFrame = texts::kReportHeadingFrame;
    std::size_t at = rest.rfind(kFrame);
    uint64_t frame = 0;
    if (at != std::string_view::npos && rest.ends_with(':') &&
        ParseFrame(rest.substr(at + kFrame.size(), rest.size() - 1 - at - kFrame.size()), frame))
        report.frame = frame;
    return report;
}

// The HitchMs setting from a summary's window line "[stamp] ---- 30 s | ... | hitches >= 40 ms: 1";
// 0 when the line does not give one.
double SummaryHitchMs(std::string_view line) {
    std::size_t at = line.rfind(texts::kSummaryHitchMs);
    std::size_t end = at == std::string_view::npos ? at : line.find(texts::kSummaryHitchMsEnd, at);
    double ms = 0.0;
    if (end == std::string_view::npos ||
        !ParseDouble(line.substr(at + texts::kSummaryHitchMs.size(), end - at - texts::kSummaryHitchMs.size()), ms))
        return 0.0;
    return ms > 0.0 ? ms : 0.0;
}

// The log line by line: hitch lines, freeze lines and the reports under them as they come; the
// reports' places are settled once every hitch line is known.
class LogReader {
public:
    // An error for a first line that is not a log's; empty when it is one.
    static std::string FirstLineError(std::string_view line) {
        if (line == kCsvHeader) return "this is a frame-time CSV, not Hitchwarden.log";
        if (!IsStamp(line))
            return "not a Hitchwarden log: the first line is \"" + Printable(line) +
                   "\", expected a line that begins with a [HH:MM:SS.mmm] time stamp";
        return {};
    }

    void Read(std::string_view line) {
        ++log_.lineCount;
        if (ContinueOpen(line)) return;
        CloseOpen();
        if (auto report = ParseReportHeading(line, log_.lineCount)) {
            reports_.push_back(std::move(*report));
            Open(&reports_.back().text, &reports_.back().verdict, &reports_.back().lastLine);
            return;
        }
        if (line.starts_with(texts::kNoReport)) {
            noReports_.emplace_back(log_.lineCount, std::string(line));
            return;
        }
        if (IsStamp(line)) ReadStamped(line);
    }

    // A line that only counts (before the first one that is not empty).
    void Skip() { ++log_.lineCount; }

    HitchLog Finish() {
        std::unordered_map<uint64_t, std::vector<std::size_t>> byFrame;
        for (std::size_t k = 0; k < log_.hitches.size(); ++k) byFrame[log_.hitches[k].frame].push_back(k);
        PlaceNoReports(byFrame);
        for (PendingReport& report : reports_) {
            if (!report.frame) continue;
            if (LoggedHitch* h = HitchOfFrame(log_, byFrame, *report.frame, report.line, true)) Attach(*h, report);
        }
        for (PendingReport& report : reports_)
            if (!report.frame)
                if (LoggedHitch* h = HitchOfSameMs(report)) Attach(*h, report);
        PlaceLeftOvers();
        return std::move(log_);
    }

private:
    void Open(std::string* text, std::string* verdict, std::size_t* last) {
        open_ = text;
        openVerdict_ = verdict;
        openLast_ = last;
        verdictNext_ = true;  // the line right after a heading may be its verdict
    }
    void CloseOpen() {
        open_ = nullptr;
        openVerdict_ = nullptr;
        openLast_ = nullptr;
    }

    // The verdict and the indented lines of the report being read.
    bool ContinueOpen(std::string_view line) {
        const bool verdict = open_ && verdictNext_ && line.starts_with(texts::kVerdict);
        verdictNext_ = false;
        if (!open_ || (!verdict && !line.starts_with(texts::kReportLineIndent))) return false;
        *open_ += '\n';
        *open_ += line;
        if (verdict) *openVerdict_ = std::string(line.substr(texts::kVerdict.size()));
        if (openLast_) *openLast_ = log_.lineCount;
        return true;
    }

    void ReadStamped(std::string_view line) {
        const std::string_view message = line.substr(kStampedPrefix);
        log_.gameExiting = message == texts::kGameExiting;
        if (message.starts_with(texts::kSummaryMark)) {
            if (log_.hitchMs == 0.0) log_.hitchMs = SummaryHitchMs(line);
            return;
        }
        if (auto hitch = ParseHitchLine(line)) {
            hitch->line = log_.lineCount;
            log_.lastFrame = std::max(log_.lastFrame, hitch->frame);
            log_.hitches.push_back(std::move(*hitch));
            return;
        }
        if (auto freeze = ParseFreezeLine(line)) {
            freeze->line = log_.lineCount;
            log_.freezes.push_back(std::move(*freeze));
            Open(&log_.freezes.back().report, &log_.freezes.back().verdict, nullptr);
        }
    }

    // "    no report for frame N: reason" goes to the hitch line of frame N.
    void PlaceNoReports(const std::unordered_map<uint64_t, std::vector<std::size_t>>& byFrame) {
        for (auto& [line, whole] : noReports_) {
            std::string_view rest = std::string_view(whole).substr(texts::kNoReport.size());
            std::size_t colon = rest.find(texts::kNoReportReason);
            uint64_t frame = 0;
            if (colon == std::string_view::npos || !ParseFrame(rest.substr(0, colon), frame)) continue;
            if (LoggedHitch* h = HitchOfFrame(log_, byFrame, frame, line, false))
                h->noReport = std::string(rest.substr(colon + texts::kNoReportReason.size()));
        }
    }

    // For a report without its frame: the free hitch line of the same printed frame time nearest
    // to it, looking outwards from the report's line (hitches are in line order).
    LoggedHitch* HitchOfSameMs(const PendingReport& report) {
        auto after = std::lower_bound(log_.hitches.begin(), log_.hitches.end(), report.line,
                                      [](const LoggedHitch& h, std::size_t line) { return h.line < line; });
        auto usable = [&](const LoggedHitch& h) { return h.report.empty() && h.msText == report.msText; };
        LoggedHitch* best = nullptr;
        std::size_t bestDistance = kMaxReportDistance + 1;
        for (auto it = after; it != log_.hitches.end() && it->line - report.line < bestDistance; ++it) {
            if (usable(*it)) {
                best = &*it;
                bestDistance = it->line - report.line;
                break;
            }
        }
        for (auto it = after; it != log_.hitches.begin();) {
            --it;
            if (report.line - it->line >= bestDistance) break;
            if (usable(*it)) return &*it;
        }
        return best;
    }

    // Reports still unplaced: one without its frame right next to a free hitch line goes to it;
    // the rest are reports without a hitch line.
    void PlaceLeftOvers() {
        for (PendingReport& report : reports_) {
            if (report.placed) continue;
            auto after = std::lower_bound(log_.hitches.begin(), log_.hitches.end(), report.line,
                                          [](const LoggedHitch& h, std::size_t line) { return h.line < line; });
            if (!report.frame && after != log_.hitches.begin() && std::prev(after)->line + 1 == report.line &&
                std::prev(after)->report.empty()) {
                Attach(*std::prev(after), report);
            } else if (!report.frame && after != log_.hitches.end() && after->line == report.lastLine + 1 &&
                       after->report.empty()) {
                Attach(*after, report);
            } else {
                log_.orphanReports.push_back({report.line, std::move(report.text)});
            }
        }
    }

    HitchLog log_;
    std::vector<PendingReport> reports_;
    std::vector<std::pair<std::size_t, std::string>> noReports_;  // line, the whole line
    std::string* open_ = nullptr;  // the report whose indented lines are being read
    std::string* openVerdict_ = nullptr;
    std::size_t* openLast_ = nullptr;
    bool verdictNext_ = false;
};

}  // namespace

LogResult ParseHitchLog(std::string_view text) {
    LogResult result;
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());  // an editor's byte-order mark
    if (text.empty()) {
        result.error = "the file is empty";
        return result;
    }
    LogReader reader;
    bool sawFirst = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        std::string_view line = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        pos = eol == std::string_view::npos ? text.size() : eol + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!sawFirst) {
            if (line.empty()) {
                reader.Skip();
                continue;
            }
            sawFirst = true;
            result.error = LogReader::FirstLineError(line);
            if (!result.error.empty()) return result;
        }
        reader.Read(line);
    }
    if (!sawFirst) {
        result.error = "the file holds only empty lines";
        return result;
    }
    result.log = reader.Finish();
    return result;
}

}  // namespace hw::report
