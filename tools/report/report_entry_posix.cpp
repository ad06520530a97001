#include <iostream>
#include <string>
#include <vector>

#include "report_assets.h"
#include "report_tool.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return hw::report::RunReportTool(args, hw::report::kPageAssets, std::cout, std::cerr);
}
