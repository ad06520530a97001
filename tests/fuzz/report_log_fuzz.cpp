// Hitchwarden.log from a stranger: never crashes or hangs; hitch lines keep their order, every report
// goes to one hitch at most, a report that names its frame goes to that frame's hitch line, the
// summary and the words read any report, numbers read are finite, the page holds no markup from the
// input (checked also against the same input with its markup characters replaced) and its data is
// strict JSON.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frame_csv.h"
#include "hitch_log.h"
#include "hitch_summary.h"
#include "page.h"
#include "report_page_check.h"
#include "report_run.h"

namespace {

hw::report::ReportRun RunOf(hw::report::HitchLog log) {
    // A small run for the log's hitches to fall on.
    std::string csv = "frame,wall_seconds_of_day,frame_ms\n";
    for (int f = 1; f <= 64; ++f) csv += std::to_string(f) + ",1.0," + (f % 7 ? "16.0" : "52.3") + "\n";
    return hw::report::MakeRun("run.csv", *hw::report::ParseFrameCsv(csv, false).run, "Hitchwarden.log", std::move(log),
                               40.0);
}

std::string PageOf(std::string_view text) {
    hw::report::LogResult r = hw::report::ParseHitchLog(text);
    if (!r.log) std::abort();
    hw::report::ReportRun run = RunOf(std::move(*r.log));
    return hw::report::BuildReportPage(run, nullptr, hw::report::PageAssets{});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    hw::report::LogResult r = hw::report::ParseHitchLog(text);
    if (!r.log) {
        if (r.error.empty()) std::abort();
        return 0;
    }
    const hw::report::HitchLog& log = *r.log;
    if (!std::isfinite(log.hitchMs)) std::abort();
    for (std::size_t i = 1; i < log.hitches.size(); ++i)
        if (log.hitches[i].line <= log.hitches[i - 1].line) std::abort();
    for (const hw::report::LoggedHitch& h : log.hitches) {
        if (h.report.empty() != (h.reportLine == 0)) std::abort();
        if (!std::isfinite(h.ms) || !std::isfinite(h.displayMs)) std::abort();
        // ", frame N:" in a report's heading names the hitch line it went to.
        const std::size_t head = h.report.find('\n');
        const std::string_view heading = std::string_view(h.report).substr(0, head);
        const std::size_t named = heading.rfind("), frame ");
        if (named != std::string_view::npos && heading.ends_with(':')) {
            const std::string_view number = heading.substr(named + 9, heading.size() - named - 10);
            uint64_t frame = 0;
            auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), frame);
            if (ec == std::errc() && end == number.data() + number.size() && frame != h.frame) std::abort();
        }
        hw::report::HitchInWords(h.report);
    }
    for (const hw::report::ThreadSummary& t : hw::report::SummarizeReports(log))
        for (const hw::report::SummaryEntry& e : t.entries) {
            if (!(e.share >= 0.0) || !std::isfinite(e.share)) std::abort();
            for (std::size_t k : e.hitches)
                if (k >= log.hitches.size() || log.hitches[k].report.empty()) std::abort();
        }

    const std::string page = PageOf(text);
    hw::fuzz::CheckPageHoldsNoMarkupFromInput(page);
    const std::string plain = hw::fuzz::WithoutMarkupCharacters(text);
    if (plain != text) hw::fuzz::CheckMarkupCharactersStayText(page, PageOf(plain));
    return 0;
}
