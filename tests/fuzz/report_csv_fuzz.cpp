// frametimes.csv from a stranger: never crashes or hangs; a file it accepts has strictly increasing
// frame numbers and finite, non-negative frame times, its page holds no markup from the input (the
// file name included; checked also against the same input with its markup characters replaced), and
// its data is strict JSON.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frame_csv.h"
#include "page.h"
#include "report_page_check.h"
#include "report_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool dropPartialRow = data[0] & 1;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    // The file's name comes first, up to a NUL: the page shows it too.
    std::string name = "run.csv";
    if (std::size_t nul = text.find('\0'); nul != std::string_view::npos && nul < 200) {
        name = std::string(text.substr(0, nul));
        text.remove_prefix(nul + 1);
    }
    hw::report::CsvResult r = hw::report::ParseFrameCsv(text, dropPartialRow);
    if (!r.run) {
        if (r.error.empty()) std::abort();
        return 0;
    }
    const hw::report::FrameRun& run = *r.run;
    if (run.frameMs.empty() || run.frameMs.size() != run.frameNumbers.size()) std::abort();
    for (std::size_t i = 0; i < run.frameMs.size(); ++i) {
        if (!std::isfinite(run.frameMs[i]) || run.frameMs[i] < 0) std::abort();
        if (i > 0 && run.frameNumbers[i] <= run.frameNumbers[i - 1]) std::abort();
    }
    auto pageOf = [dropPartialRow](const std::string& name, std::string_view text) {
        hw::report::CsvResult parsed = hw::report::ParseFrameCsv(text, dropPartialRow);
        if (!parsed.run) std::abort();
        hw::report::ReportRun report = hw::report::MakeRun(name, *parsed.run, "", std::nullopt, 40.0);
        hw::report::ReportRun baseline = hw::report::MakeRun(name + "<b>", std::move(*parsed.run), "", std::nullopt, 40.0);
        baseline.isBaseline = true;
        return hw::report::BuildReportPage(report, &baseline, hw::report::PageAssets{});
    };
    const std::string page = pageOf(name, text);
    hw::fuzz::CheckPageHoldsNoMarkupFromInput(page);
    const std::string plainName = hw::fuzz::WithoutMarkupCharacters(name);
    const std::string plainText = hw::fuzz::WithoutMarkupCharacters(text);
    if (plainName != name || plainText != text)
        hw::fuzz::CheckMarkupCharactersStayText(page, pageOf(plainName, plainText));
    return 0;
}
