// Hitchwarden.log from a stranger: never crashes or hangs; hitch lines keep their order, every report
// goes to one hitch at most, the summary and the words read any report, and the page holds no markup
// from the input.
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    hw::report::LogResult r = hw::report::ParseHitchLog(text);
    if (!r.log) {
        if (r.error.empty()) std::abort();
        return 0;
    }
    const hw::report::HitchLog& log = *r.log;
    for (std::size_t i = 1; i < log.hitches.size(); ++i)
        if (log.hitches[i].line <= log.hitches[i - 1].line) std::abort();
    for (const hw::report::LoggedHitch& h : log.hitches) {
        if (h.report.empty() != (h.reportLine == 0)) std::abort();
        hw::report::HitchInWords(h.report);
    }
    for (const hw::report::ThreadSummary& t : hw::report::SummarizeReports(log))
        for (const hw::report::SummaryEntry& e : t.entries)
            for (std::size_t k : e.hitches)
                if (k >= log.hitches.size() || log.hitches[k].report.empty()) std::abort();

    // A small run for the log's hitches to fall on.
    std::string csv = "frame,wall_seconds_of_day,frame_ms\n";
    for (int f = 1; f <= 64; ++f) csv += std::to_string(f) + ",1.0," + (f % 7 ? "16.0" : "52.3") + "\n";
    hw::report::ReportRun run = hw::report::MakeRun("run.csv", *hw::report::ParseFrameCsv(csv, false).run,
                                                    "Hitchwarden.log", std::move(r.log), 40.0);
    hw::fuzz::CheckPageHoldsNoMarkupFromInput(hw::report::BuildReportPage(run, nullptr, hw::report::PageAssets{}));
    return 0;
}
