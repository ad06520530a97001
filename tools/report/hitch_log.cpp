#include "hitch_log.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "frame_csv.h"

#include "frame/frame_metrics.h"

namespace hw::report {
namespace {

constexpr std::string_view kReportHead = "    where the time went in the ";
constexpr std::size_t kMaxReportDistance = 200;  // lines between a report and its hitch line

bool IsStamp(std::string_view line) {
    if (line.size() < 15 || line[0] != '[' || line[13] != ']' || line[14] != ' ') return false;
    for (int i : {1, 2, 4, 5, 7, 8, 10, 11, 12})
        if (line[i] < '0' || line[i] > '9') return false;
    return line[3] == ':' && line[6] == ':' && line[9] == '.';
}

bool ParseDouble(std::string_view s, double& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::fixed);
    return ec == std::errc() && end == s.data() + s.size();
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
    if (close == std::string_view::npos) return std::nullopt;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + close, h.frame);
    if (ec != std::errc() || end != rest.data() + close) return std::nullopt;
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

struct PendingReport {
    std::size_t line;
    std::size_t lastLine;
    std::string msText;
    std::string text;
    bool placed = false;
};

void Attach(LoggedHitch& h, PendingReport& report) {
    h.report = std::move(report.text);
    h.reportLine = report.line;
    h.reportMsText = report.msText;
    report.placed = true;
}

}  // namespace

LogResult ParseHitchLog(std::string_view text) {
    LogResult result;
    if (text.empty()) {
        result.error = "the file is empty";
        return result;
    }
    HitchLog log;
    std::vector<PendingReport> reports;
    PendingReport* open = nullptr;  // the report whose indented lines are being read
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
        if (open && line.substr(0, 6) == "      ") {
            open->text += '\n';
            open->text += line;
            open->lastLine = log.lineCount;
            continue;
        }
        open = nullptr;
        if (line.substr(0, kReportHead.size()) == kReportHead) {
            std::string_view rest = line.substr(kReportHead.size());
            std::size_t msEnd = rest.find(" ms frame");
            reports.push_back({log.lineCount, log.lineCount, std::string(rest.substr(0, msEnd)), std::string(line)});
            open = &reports.back();
            continue;
        }
        // "[stamp] ---- 30 s | ... | hitches >= 40 ms: 1", the summary's window line.
        constexpr std::string_view kThreshold = " | hitches >= ";
        if (log.hitchMs == 0.0 && IsStamp(line) && line.substr(15, 5) == "---- ") {
            std::size_t at = line.rfind(kThreshold);
            std::size_t end = at == std::string_view::npos ? at : line.find(" ms: ", at);
            double ms = 0.0;
            if (end != std::string_view::npos &&
                ParseDouble(line.substr(at + kThreshold.size(), end - at - kThreshold.size()), ms) && ms > 0.0)
                log.hitchMs = ms;
            continue;
        }
        if (auto hitch = ParseHitchLine(line)) {
            hitch->line = log.lineCount;
            log.hitches.push_back(std::move(*hitch));
        }
    }
    if (!sawFirst) {
        result.error = "the file holds only empty lines";
        return result;
    }
    for (PendingReport& report : reports) {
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
        if (after != log.hitches.begin() && std::prev(after)->line + 1 == report.line && std::prev(after)->report.empty()) {
            Attach(*std::prev(after), report);
        } else if (after != log.hitches.end() && after->line == report.lastLine + 1 && after->report.empty()) {
            Attach(*after, report);
        } else {
            log.orphanReports.push_back({report.line, std::move(report.text)});
        }
    }
    result.log = std::move(log);
    return result;
}

}  // namespace hw::report
