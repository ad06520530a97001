/*
 * Builds the report page as one HTML string from a run and an optional baseline. BuildReportPage
 * has the helpers append the sections in page order, then embeds the runs' data as JSON from
 * RunData and HitchData, followed by the chart and page scripts. Run index 0 is this run and 1 the
 * baseline; element ids, links and the order of the embedded runs all follow it. Text from the CSV
 * and the log enters markup through HtmlEscape and the data through JsonString.
 */
#include "page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "hitch_summary.h"

#include "frame/frame_metrics.h"

namespace hw::report {
namespace {

// Built by appending: GCC 12 warns (-Wrestrict, a false positive) on "literal" + std::string at -O3.
std::string HitchId(int runIndex, std::size_t k) {
    // k counts from 0 while the page's visible numbers count from 1: "h0-4" is shown as hitch #5
    // of this run. The plot marks and the links in the text both use this form, so it has to
    // change in one place for all.
    std::string id("h");
    id += std::to_string(runIndex);
    id += '-';
    id += std::to_string(k);
    return id;
}

// The format has to take exactly one double. Output longer than 63 characters is cut.
std::string Number(double value, const char* format = "%.3f") {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// A number for the page's data: JSON has no NaN or infinity, and one of them would stop the page
// script. The readers refuse them; this keeps the data parseable whatever reaches it.
std::string JsonNumber(double value, const char* format) {
    return std::isfinite(value) ? Number(value, format) : "null";
}

// Outside text may hold any bytes; a script or a tag must not close early inside our elements.
std::string ScriptSafe(std::string_view code) {
    std::string out(code);
    // "</script" becomes "<\/script", which no longer ends the element, while a JavaScript string
    // reads "\/" as a plain slash. Stepping by 3 passes over the characters just written.
    for (std::size_t at = 0; (at = out.find("</", at)) != std::string::npos; at += 3) out.replace(at, 2, "<\\/");
    return out;
}

std::string HitchData(const ReportRun& run);

// The percentile curve: shares of frames slower than a point, from the median down by 5% steps.
constexpr double kCurveTopShare = 50.0, kCurveLeastShare = 0.000999, kCurveStep = 1.05;

// Needs a run with at least one frame: the curve and frame0 read elements of the frame lists
// without checking for empty ones.
std::string RunData(const ReportRun& run, int runIndex) {
    const auto& ms = run.frames.frameMs;
    // Single precision halves the data: 4 bytes a frame, or about 5.3 characters once in Base64.
    std::vector<float> ms32(ms.begin(), ms.end());
    std::string json = "{\"name\":" + JsonString(run.csvName) + ",\"log\":" + JsonString(run.logName) +
                       ",\"label\":\"" + (run.isBaseline ? "baseline" : "this run") + "\"";
    json += ",\"count\":" + std::to_string(ms.size());
    // Names the source of the threshold for the reader: the log itself, the default when the log
    // does not state it, or the command line option when there is no log.
    json += ",\"hitchMs\":" + JsonNumber(run.hitchMs, "%g") + ",\"hitchMsFrom\":" +
            (run.hitchMsFromLog ? "\"the log\"" : run.log ? "\"the default; the log has no summary line\"" : "\"--hitch-ms\"");
    // The floats are encoded as they lie in memory, so the page script has to read them in the
    // byte order of the machine that built the page.
    json += ",\"ms\":\"" + Base64(ms32.data(), ms32.size() * sizeof(float)) + "\"";
    // The percentiles the histogram's range and the percentile curve need, by the tool's one rule.
    json += ",\"median\":" + JsonNumber(run.figures.medianMs, "%.3f") + ",\"p99\":" +
            JsonNumber(run.figures.p99Ms, "%.3f") + ",\"curve\":[";
    // A sorted copy for the curve; the original order has to stay, since the marks point into it
    // by frame index.
    std::vector<double> sorted(ms.begin(), ms.end());
    std::sort(sorted.begin(), sorted.end());
    bool firstPoint = true;
    // The shares run 50, 47.6, 45.4 and so on, which gives 222 points however long the run is.
    // Equal ratios space them evenly on a logarithmic axis, so the rare slow frames get as much
    // detail as the common ones.
    for (double share = kCurveTopShare; share >= kCurveLeastShare; share /= kCurveStep) {
        // A share of 1 means that 1% of the frames are slower, so it reads the sorted times at
        // 0.99, the p99.
        json += (firstPoint ? "[" : ",[") + JsonNumber(share, "%.6g") + "," +
                JsonNumber(sorted[metrics::PercentileIndex(sorted.size(), 1.0 - share / 100.0)], "%.3f") + "]";
        firstPoint = false;
    }
    json += "]";
    const auto& numbers = run.frames.frameNumbers;
    // Frames 100 to 104 span 104 - 100 + 1 = 5 numbers for 5 frames, so none is left out. The test
    // relies on the numbers rising without repeats.
    bool consecutive = numbers.back() - numbers.front() + 1 == numbers.size();
    json += ",\"frame0\":" + std::to_string(numbers.front());
    if (!consecutive) {
        // Gaps are the exception, so the full list is sent just for them; otherwise frame0 plus
        // the index gives the number. JavaScript numbers are doubles, exact for whole numbers up
        // to 2^53.
        std::vector<double> n64(numbers.begin(), numbers.end());
        json += ",\"frames\":\"" + Base64(n64.data(), n64.size() * sizeof(double)) + "\"";
    }
    json += ",\"marks\":[";
    bool first = true;
    // Writes a pair of frame index and hitch id. Both branches below share the first flag, which
    // places the commas.
    auto mark = [&](std::size_t index, const std::string& id) {
        json += (first ? "[" : ",[") + std::to_string(index) + "," + JsonString(id) + "]";
        first = false;
    };
    if (run.log) {
        // hitchFrameIndex runs parallel to the hitches. A negative index means that the frame is
        // not in the CSV: the hitch gets no mark but stays in the hitch data.
        for (std::size_t k = 0; k < run.log->hitches.size(); ++k)
            if (run.hitchFrameIndex[k] >= 0)
                mark(static_cast<std::size_t>(run.hitchFrameIndex[k]), HitchId(runIndex, k));
    } else {
        // Without a log there is no entry to jump to, so these marks carry an empty id.
        for (std::size_t index : run.longFrames) mark(index, "");
    }
    json += "],\"hitches\":" + HitchData(run) + "}";
    return json;
}

// With a baseline: its value, this run's value and the change from the baseline to this run.
void FiguresTable(std::string& html, const ReportRun& run, const ReportRun* baseline) {
    std::vector<FigureRow> now = FigureRows(run.figures);
    // Rows are paired by position with those of this run, so FigureRows has to return the same
    // figures in the same order for both.
    std::vector<FigureRow> before;
    if (baseline) before = FigureRows(baseline->figures);
    html += "<table class=\"figures\" id=\"figures\"><thead><tr><th>figure</th>";
    if (baseline) {
        html += "<th class=\"num\"><span class=\"swatch s1\"></span>baseline</th><th class=\"num\"><span "
                "class=\"swatch s0\"></span>this run</th><th class=\"num\">change baseline &rarr; this run</th>";
    } else {
        html += "<th class=\"num\">value</th>";
    }
    html += "</tr></thead><tbody>";
    for (std::size_t i = 0; i < now.size(); ++i) {
        bool major = now[i].key == "avg_fps" || now[i].key == "low1_fps" || now[i].key == "low01_fps" ||
                     now[i].key == "p99_ms";
        html += "<tr data-fig=\"" + now[i].key + "\"" + (major ? " class=\"major\"" : "") + "><th>" +
                HtmlEscape(now[i].label) + "</th>";
        if (baseline) {
            // The sign stands for better or worse, not for up or down: a positive one is shown as
            // better, whichever way the figure moved.
            int sign = ChangeSign(before[i], now[i]);
            const char* cls = sign > 0 ? "better" : sign < 0 ? "worse" : "same";
            // data-run is the index into the embedded runs, not the column: the baseline is number
            // 1 although it stands first.
            html += "<td class=\"num\" data-run=\"1\">" + HtmlEscape(before[i].value) + "</td>";
            html += "<td class=\"num\" data-run=\"0\">" + HtmlEscape(now[i].value) + "</td><td class=\"num change " +
                    cls + "\" data-change>" + HtmlEscape(FormatChange(before[i], now[i])) +
                    (sign > 0 ? " <span class=\"verdict\">better</span>" : sign < 0 ? " <span class=\"verdict\">worse</span>" : "") +
                    "</td>";
        } else {
            html += "<td class=\"num\" data-run=\"0\">" + HtmlEscape(now[i].value) + "</td>";
        }
        html += "</tr>";
    }
    html += "</tbody></table>";
}

// The hitch table's head; its rows are drawn by the page script from the run's data, a page at a
// time, so a log of thousands of hitches still opens at once.
void HitchRows(std::string& html, int runIndex) {
    // The ids carry the run index because a comparison puts two such tables on one page. The
    // button starts hidden and without text, and the row cells have to follow the column order
    // given here.
    html += "<table class=\"hitches\" id=\"hitch-table-" + std::to_string(runIndex) +
            "\"><thead><tr><th>#</th><th>logged at</th><th class=\"num\">frame</th>"
            "<th class=\"num\">into run</th><th class=\"num\">frame time</th><th class=\"num\">display queries</th>"
            "<th>log line</th></tr></thead><tbody></tbody></table><p class=\"more\" id=\"hitch-more-" +
            std::to_string(runIndex) + "\" hidden><button type=\"button\"></button></p>";
}

// Each hitch for the page script: its figures, its log line and report as text, and its line in words.
std::string HitchData(const ReportRun& run) {
    // An empty array rather than nothing, so that the "hitches" field in RunData stays valid JSON
    // without a log.
    if (!run.log) return "[]";
    std::vector<double> endSeconds;  // time into the run at the end of each frame
    endSeconds.reserve(run.frames.frameMs.size());
    double sum = 0.0;
    // A running sum: frames of 10, 20 and 30 ms end at 0.01, 0.03 and 0.06 s. Computing it once
    // spares adding up the frames again for each hitch.
    for (double ms : run.frames.frameMs) endSeconds.push_back((sum += ms) / 1000.0);
    std::size_t withReport = 0;
    // Counted before the loop below, because whether a hitch gets the open flag depends on the
    // total.
    for (const LoggedHitch& h : run.log->hitches) withReport += !h.report.empty();
    std::string json = "[";
    for (std::size_t k = 0; k < run.log->hitches.size(); ++k) {
        const LoggedHitch& h = run.log->hitches[k];
        const int64_t index = run.hitchFrameIndex[k];
        // The std::string around the key is needed: both neighbours are plain character pointers,
        // which cannot be added. Times go out as finished text, so a hitch outside the CSV can say
        // so in words and a negative display time becomes an empty string.
        json += (k ? ",{" : "{") + std::string("\"ms\":") + JsonNumber(h.ms, "%.1f") + ",\"msText\":" + JsonString(h.msText) +
                ",\"stamp\":" + JsonString(h.stamp) + ",\"frame\":" + std::to_string(h.frame) +
                ",\"index\":" + std::to_string(index) + ",\"into\":" +
                JsonString(index >= 0 ? Number(endSeconds[static_cast<std::size_t>(index)], "%.2f s") : "not in the CSV") +
                ",\"display\":" + JsonString(h.displayMs >= 0 ? Number(h.displayMs, "%.1f ms") : "") +
                ",\"line\":" + std::to_string(h.line) + ",\"text\":" + JsonString(h.lineText);
        if (!h.noReport.empty()) json += ",\"noReport\":" + JsonString(h.noReport);
        if (!h.report.empty()) {
            json += ",\"report\":" + JsonString(h.report) + ",\"reportLine\":" + std::to_string(h.reportLine) +
                    ",\"words\":" + JsonString(HitchWords(h));
            // Sent only when the report gives another frame time than the hitch line, so the
            // presence of the field itself signals a difference.
            if (h.reportMsText != h.msText) json += ",\"reportMs\":" + JsonString(h.reportMsText);
            // With one to three reports in the run, the hitches that have one all get the flag;
            // from four on none does.
            if (withReport <= 3) json += ",\"open\":1";
        }
        json += "}";
    }
    return json + "]";
}

void HitchList(std::string& html, const ReportRun& run, int runIndex, bool comparing) {
    // runIndex is 0 for this run, so any other value is titled as the baseline. A lone run needs
    // no prefix.
    std::string title = comparing ? std::string(runIndex ? "Baseline" : "This run") + ": " : "";
    html += "<section class=\"card\" id=\"hitches-" + std::to_string(runIndex) + "\"><div class=\"card-head\"><h2>" +
            HtmlEscape(title) + "Hitches";
    // This branch closes the heading and the section itself before returning; the code below would
    // otherwise add a second end.
    if (!run.log) {
        html += "</h2></div><p class=\"muted\">No log was given, so the plot marks the frames of at least " +
                Number(run.hitchMs, "%g") + " ms (" + std::to_string(run.longFrames.size()) +
                "). Give Hitchwarden.log with <code>--log</code> to list the hitches with their log lines and "
                "reports.</p></section>";
        return;
    }
    std::size_t withReport = 0;
    for (const LoggedHitch& h : run.log->hitches) withReport += !h.report.empty();
    html += " <span class=\"count\">" + std::to_string(run.log->hitches.size()) + "</span></h2><span class=\"muted\">from " +
            HtmlEscape(run.logName) + (run.logBesideCsv ? " (found next to the CSV)" : "") + ", " +
            std::to_string(withReport) + " with a report</span></div>";
    if (run.log->hitches.empty()) {
        html += "<p class=\"muted\">The log holds no hitch line.</p>";
    } else {
        // data-table carries the run index that also ends the table's id, which ties these
        // controls to the right table when two runs are shown.
        html += "<div class=\"hitch-tools\" data-table=\"" + std::to_string(runIndex) +
                "\"><label>sort by <select class=\"hitch-sort\"><option value=\"time\">time</option>"
                "<option value=\"ms\">frame time, longest first</option></select></label> <label>at least "
                "<input class=\"hitch-min\" type=\"number\" min=\"0\" step=\"1\" value=\"0\" "
                "inputmode=\"numeric\"> ms</label> <span class=\"hitch-shown muted\"></span></div>";
        HitchRows(html, runIndex);
    }
    // Outside the branch above on purpose of order: a log without hitch lines can still hold
    // reports, and they are listed here.
    const auto& orphans = run.log->orphanReports;
    if (!orphans.empty()) {
        html += "<details class=\"orphans\"><summary>" + std::to_string(orphans.size()) +
                " hitch report(s) without a hitch line</summary><p class=\"muted\">Reports whose frame has no hitch line "
                "in this log (an older sampler timed frames on its own thread and could find a frame long that the game "
                "thread measured under the hitch threshold) are kept here.</p>";
        for (const LoggedReport& report : orphans)
            html += "<p class=\"lineno\">log line " + std::to_string(report.line) + "</p><pre class=\"report\">" +
                    HtmlEscape(report.text) + "</pre>";
        html += "</details>";
    }
    html += "</section>";
}

// Where the samples of each thread fell across all reports of the run; each entry links to its hitches.
void CommonGround(std::string& html, const ReportRun& run, int runIndex, bool comparing) {
    if (!run.log) return;
    std::vector<ThreadSummary> threads = SummarizeReports(*run.log);
    // A log whose reports gave no thread section gets no card at all, rather than an empty one.
    if (threads.empty()) return;
    std::size_t reports = 0;
    for (const LoggedHitch& h : run.log->hitches) reports += !h.report.empty();
    html += "<section class=\"card\" id=\"common-" + std::to_string(runIndex) + "\"><div class=\"card-head\"><h2>" +
            std::string(comparing ? (runIndex ? "Baseline: " : "This run: ") : "") +
            "What the hitches have in common</h2><span class=\"muted\">across the " + std::to_string(reports) +
            " hitch reports</span></div><p class=\"muted\">Each hitch counts once, however long it was. For the "
            "engine threads: where their samples were (the top of the stack), as the mean share of their samples "
            "in the hitches that list them. For the busiest other threads: the functions on the stack in their busy "
            "samples, as the same mean share. Waiting entries are the system's wait functions; a thread found there "
            "had nothing to do.</p><div class=\"common\">";
    // Limits on what is printed per thread and per entry. SummarizeReports has already sorted the
    // entries by share, so the first 8 are the largest.
    constexpr std::size_t kEntries = 8, kLinks = 12;
    for (const ThreadSummary& t : threads) {
        html += "<div class=\"common-thread\"><h3>" + HtmlEscape(t.thread) + " <span class=\"muted\">" +
                Number(t.samples, "%.0f") + (t.engine ? " samples" : " busy samples") + " in " +
                std::to_string(t.hitchCount) + " report" + (t.hitchCount == 1 ? "" : "s") +
                "</span></h3><table class=\"common-list\"><tbody>";
        for (std::size_t i = 0; i < t.entries.size() && i < kEntries; ++i) {
            const SummaryEntry& e = t.entries[i];
            // share runs from 0 to 1 and is printed as a whole percentage. The line below it
            // counts the hitches with this entry against the reports that list the thread, as in
            // "in 2 of 5 hitches".
            html += std::string("<tr") + (e.waiting ? " class=\"waiting\"" : "") + "><td class=\"num\">" +
                    Number(100.0 * e.share, "%.0f%%") + "</td><td><code>" + HtmlEscape(e.function) + "</code><div class=\"in\">in " +
                    std::to_string(e.hitches.size()) + " of " + std::to_string(t.hitchCount) + " hitch" +
                    (t.hitchCount == 1 ? "" : "es") + ":";
            for (std::size_t j = 0; j < e.hitches.size() && j < kLinks; ++j)
                html += " <a href=\"#" + HitchId(runIndex, e.hitches[j]) + "\">#" + std::to_string(e.hitches[j] + 1) + "</a>";
            // An entry found in 15 hitches shows 12 links and "and 3 more".
            if (e.hitches.size() > kLinks) html += " and " + std::to_string(e.hitches.size() - kLinks) + " more";
            html += "</div></td></tr>";
        }
        html += "</tbody></table></div>";
    }
    html += "</div></section>\n";
}

// Frames still running when the sampler wrote a freeze report: each report with its verdict, and a
// link to the frame's hitch line once it ended.
void FreezeList(std::string& html, const ReportRun& run, int runIndex, bool comparing) {
    if (!run.log || run.log->freezes.empty()) return;
    const auto& freezes = run.log->freezes;
    std::unordered_map<uint64_t, std::size_t> hitchOfFrame;
    // try_emplace keeps the first hitch when a frame number occurs twice, so a freeze links to the
    // earliest line. The map avoids a search through the hitches for each freeze.
    for (std::size_t k = 0; k < run.log->hitches.size(); ++k) hitchOfFrame.try_emplace(run.log->hitches[k].frame, k);
    html += "<section class=\"card\" id=\"freezes-" + std::to_string(runIndex) + "\"><div class=\"card-head\"><h2>" +
            std::string(comparing ? (runIndex ? "Baseline: " : "This run: ") : "") + "Freezes <span class=\"count\">" +
            std::to_string(freezes.size()) + "</span></h2><span class=\"muted\">frames still running when the sampler "
            "reported them (STILL RUNNING)</span></div><ul class=\"freezes\">";
    constexpr std::size_t kShown = 500;  // a log of thousands stays readable; the rest are counted
    for (std::size_t i = 0; i < freezes.size() && i < kShown; ++i) {
        const LoggedFreeze& f = freezes[i];
        html += "<li class=\"freeze\" id=\"f" + std::to_string(runIndex) + "-" + std::to_string(i) + "\"><p><b>frame " +
                std::to_string(f.frame) + "</b> still running after " + HtmlEscape(f.secondsText) + " s <span class=\"muted\">(" +
                HtmlEscape(f.stamp) + ", log line " + std::to_string(f.line) + ")</span>";
        // A frame with a hitch line has ended and links to it. Failing that, the frame during
        // which the log stopped is named as such; for any other frame nothing is added.
        auto hitch = hitchOfFrame.find(f.frame);
        if (hitch != hitchOfFrame.end())
            html += " &middot; it ended as <a href=\"#" + HitchId(runIndex, hitch->second) + "\">hitch #" +
                    std::to_string(hitch->second + 1) + "</a> (" + HtmlEscape(run.log->hitches[hitch->second].msText) + " ms)";
        else if (f.frame == run.endedDuringFrame)
            html += " &middot; the log ends before it did";
        html += "</p>";
        // The same choice as in HitchWords: the logged verdict if there is one, else a line worked
        // out from the report. Both may be empty, and then the paragraph is left out.
        const std::string words = f.verdict.empty() ? HitchInWords(f.report) : f.verdict;
        if (!words.empty()) html += "<p class=\"words\">" + HtmlEscape(words) + "</p>";
        html += "<details><summary>the report</summary><pre class=\"report\">" + HtmlEscape(f.report) +
                "</pre></details></li>";
    }
    html += "</ul>";
    if (freezes.size() > kShown)
        html += "<p class=\"muted\">and " + std::to_string(freezes.size() - kShown) + " more in the log</p>";
    html += "</section>\n";
}

void RunHeading(std::string& html, const ReportRun& run, const char* tag) {
    html += "<div class=\"run\">";
    // An empty tag means that there is a single run and nothing to tell apart. The baseline's tag
    // has its own class.
    if (*tag) html += std::string("<span class=\"tag") + (run.isBaseline ? " t1" : "") + "\">" + tag + "</span>";
    html += "<span class=\"file\">" + HtmlEscape(run.csvName) + "</span>";
    if (!run.logName.empty()) {
        html += " <span class=\"muted\">with</span> <span class=\"file\">" + HtmlEscape(run.logName) + "</span>";
        if (run.logBesideCsv) html += " <span class=\"muted beside\">(the log found next to the CSV)</span>";
    }
    // Seconds of the day; a stranger's file may hold any finite number there.
    const int start = static_cast<int>(std::fmod(run.frames.firstWallSeconds, 86400.0));
    // fmod has brought the value within one day, so it fits an int: 3725 gives 01:02:05.
    char when[64];
    std::snprintf(when, sizeof when, " &middot; first frame at %02d:%02d:%02d local time", start / 3600 % 24,
                  start / 60 % 60, start % 60);
    html += "<span class=\"muted\"> &middot; " + std::to_string(run.figures.frames) + " frames &middot; " +
            Number(run.figures.totalMs / 1000.0, "%.1f s") + when + "</span></div>";
}

}  // namespace

// Covers both kinds of quote, so the result fits element text as well as quoted attributes.
// Multi-byte UTF-8 passes through byte by byte.
std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            // HTML text cannot hold a NUL, so it becomes U+FFFD, the replacement character, here
            // as its three UTF-8 bytes.
            case '\0': out += "\xEF\xBF\xBD"; break;
            default: out += c;
        }
    }
    return out;
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would count as control
        // characters below; as unsigned they are copied unchanged.
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || c == '<' || c == '>' || c == '&') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string Base64(const void* data, std::size_t size) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string out;
    // The exact final length, as three bytes or a part of three make four digits: 4 bytes give (4
    // + 2) / 3 * 4 = 8.
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        uint32_t chunk = static_cast<uint32_t>(bytes[i]) << 16;
        // Missing bytes at the end count as zero bits, and the digits that would hold nothing else
        // are written as '='. One leftover byte gives two digits and "==", two give three digits
        // and "=".
        if (i + 1 < size) chunk |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < size) chunk |= bytes[i + 2];
        out += kDigits[(chunk >> 18) & 63];
        out += kDigits[(chunk >> 12) & 63];
        out += i + 1 < size ? kDigits[(chunk >> 6) & 63] : '=';
        out += i + 2 < size ? kDigits[chunk & 63] : '=';
    }
    return out;
}

std::string BuildReportPage(const ReportRun& run, const ReportRun* baseline, const PageAssets& assets) {
    const ReportRun* compare = baseline;
    std::string html;
    // About 6 characters a frame cover the Base64 frame times, and the fixed part is for the rest.
    // It is only an estimate that saves copying; the string still grows past it.
    html.reserve(run.frames.frameMs.size() * 6 + (compare ? compare->frames.frameMs.size() * 6 : 0) + 200000);
    html += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
            "<meta name=\"generator\" content=\"hitchwarden-report\"><title>Frame-time report: " +
            HtmlEscape(run.csvName) + (compare ? " against " + HtmlEscape(compare->csvName) : "") + "</title>\n";
    // Collects errors from the first script on, for the reader and for the browser test.
    html += "<script>window.hwErrors=[];addEventListener('error',function(e){hwErrors.push(String(e.message))});</script>\n";
    html += "<style>" + ScriptSafe(assets.chartCss) + "</style>\n<style>" + ScriptSafe(assets.pageCss) + "</style>\n";
    html += "</head><body>\n<header><div class=\"brand\">Hitchwarden</div><h1>Frame-time report</h1>";
    // The baseline's heading comes first, although its run index is 1, in the same order as the
    // columns of the figures table.
    if (compare) RunHeading(html, *compare, "baseline");
    RunHeading(html, run, compare ? "this run" : "");
    html += "</header>\n<main>\n";
    // A copy, because the baseline's warnings are appended to it and run is const.
    std::vector<std::string> warnings = run.warnings;
    if (compare) warnings.insert(warnings.end(), compare->warnings.begin(), compare->warnings.end());
    if (!warnings.empty() || run.endedDuringFrame || (compare && compare->endedDuringFrame)) {
        html += "<div class=\"warnings\">";
        // compare is null without a baseline, so the loop has to test the pointer before reading
        // it. An endedDuringFrame of 0 means that there is nothing to report.
        for (const ReportRun* r : {&run, compare}) {
            if (!r || !r->endedDuringFrame) continue;
            html += "<p class=\"ended\" id=\"ended-" + std::to_string(r == &run ? 0 : 1) + "\">&#9888; " +
                    (compare ? std::string(r == &run ? "this run: " : "baseline: ") : std::string()) +
                    HtmlEscape(EndedText(*r)) + " (the log does not end with \"game exiting\")</p>";
        }
        for (const std::string& w : warnings) html += "<p>&#9888; " + HtmlEscape(w) + "</p>";
        html += "</div>\n";
    }
    html += "<section class=\"card\" id=\"plot-card\"><div class=\"card-head\"><h2>Frame time over the run</h2>"
            "<div class=\"tools\"><button type=\"button\" id=\"reset-zoom\">whole run</button>"
            "<label><input type=\"checkbox\" id=\"log-y\"> log scale</label></div></div>"
            "<div id=\"timeline\" class=\"chart\"></div>"
            "<p class=\"hint\">Drag to zoom in &middot; Shift+drag pans &middot; mouse wheel zooms &middot; double-click "
            "shows the whole run &middot; ";
    // One log among the two runs is enough for markers that lead to an entry, so this text takes
    // precedence over the threshold one.
    if (run.log || (compare && compare->log)) {
        html += "click a <span class=\"mark-sample\">&#9660;</span> hitch marker to see its log entry.";
    } else {
        html += "<span class=\"mark-sample\">&#9660;</span> marks every frame of at least " + Number(run.hitchMs, "%g") +
                " ms.";
    }
    html += " Each pixel column shows the shortest and the longest frame that falls in it, so no long frame is "
            "hidden at any zoom.</p></section>\n";
    html += "<div class=\"grid\"><section class=\"card\"><div class=\"card-head\"><h2>Figures</h2></div>";
    // Receives both runs at once for its side-by-side columns, unlike the sections below, which
    // are written once per run.
    FiguresTable(html, run, compare);
    html += "</section><section class=\"card\"><div class=\"card-head\"><h2>Distribution</h2></div>"
            "<div id=\"histogram\" class=\"chart small\"></div><div id=\"percentiles\" class=\"chart small\"></div>"
            "</section></div>\n";
    // Called for this run first and then for the baseline, with the indexes that end up in the
    // ids. Each helper leaves its section out by itself when the run has nothing for it, except
    // HitchList, which explains a missing log.
    CommonGround(html, run, 0, compare != nullptr);
    if (compare) CommonGround(html, *compare, 1, true);
    FreezeList(html, run, 0, compare != nullptr);
    if (compare) FreezeList(html, *compare, 1, true);
    HitchList(html, run, 0, compare != nullptr);
    if (compare) HitchList(html, *compare, 1, true);
    html += "\n<section class=\"card defs\"><div class=\"card-head\"><h2>How the figures are computed</h2></div><ul>"
            "<li><b>average fps</b> is frames per second over the whole run: 1000 &times; frames / total frame time in "
            "ms. The average frame time is its inverse.</li>"
            "<li><b>median, p99, p99.9</b>: the frame time at index &lfloor;(n&minus;1) &times; p&rfloor; of all n frame "
            "times sorted from short to long, the rule of the summary lines in Hitchwarden.log.</li>"
            "<li><b>1% low (average)</b> and <b>0.1% low (average)</b>: the average fps of the slowest 1% (0.1%) of "
            "frames, that is 1000 &times; k / the sum of the k longest frame times, with k = n / 100 (n / 1000) rounded "
            "up, at least one frame.</li>"
            "<li><b>1% low (percentile)</b> and <b>0.1% low (percentile)</b>: 1000 / p99 and 1000 / p99.9, the form some "
            "other tools print under the same name.</li>"
            "<li><b>frames &ge; 25 / 33.3 / 50 / 100 ms</b>: the number of frames at least that long and their share of "
            "all frames.</li></ul></section>\n";
    html += "</main>\n<footer>Made by hitchwarden-report from the frame times that Hitchwarden wrote. Charts drawn with "
            "uPlot (MIT licence), bundled into this page; it needs no network.";
    if (!assets.notices.empty())
        html += "<details id=\"notices\"><summary>Licence notices</summary><pre>" + HtmlEscape(assets.notices) +
                "</pre></details>";
    html += "</footer>\n";
    // Stands before the scripts at the end, which run as soon as they are parsed and need the data
    // and the chart elements to exist. The browser does not execute an element of type
    // application/json. ScriptSafe is not needed here, as JsonString has already escaped '<'.
    html += "<script type=\"application/json\" id=\"hw-data\">{\"runs\":[" + RunData(run, 0);
    // The baseline has to be the second element, since data-run and the element ids refer to it as
    // 1.
    if (compare) html += "," + RunData(*compare, 1);
    html += "]}</script>\n";
    // The chart code comes first so that it is loaded when the page script starts.
    html += "<script>" + ScriptSafe(assets.chartJs) + "</script>\n<script>" + ScriptSafe(assets.pageJs) + "</script>\n";
    html += "</body></html>\n";
    return html;
}

}  // namespace hw::report
