#pragma once
// The report page: one self-contained HTML file with the charting library, styles, script and data
// inside it, so that it opens offline.
#include <string>
#include <string_view>

#include "report_run.h"

namespace hw::report {

struct PageAssets {
    std::string_view chartJs;   // the charting library, minified
    std::string_view chartCss;
    std::string_view pageJs;    // our page script
    std::string_view pageCss;
    std::string_view notices;   // THIRD-PARTY-NOTICES, shown at the foot of the page
};

// baseline (an earlier run to compare with) may be null. Every text that came from the input files is
// escaped.
std::string BuildReportPage(const ReportRun& run, const ReportRun* baseline, const PageAssets& assets);

std::string HtmlEscape(std::string_view text);
// A JSON string literal that is also safe inside a <script> element.
std::string JsonString(std::string_view text);
std::string Base64(const void* data, std::size_t size);

}  // namespace hw::report
