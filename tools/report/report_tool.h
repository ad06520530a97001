#pragma once
// The command line of hitchwarden-report, apart from the process entry point.
#include <ostream>
#include <string>
#include <vector>

#include "page.h"

namespace hw::report {

// args: the arguments after the program name, UTF-8. Returns the exit status: 0 done, 1 bad input
// (nothing written), 2 bad usage.
int RunReportTool(const std::vector<std::string>& args, const PageAssets& assets, std::ostream& out,
                  std::ostream& err);

}  // namespace hw::report
