/*
 * Starts the report tool on Linux: it gathers the arguments and two folders and returns the tool's
 * status. A folder whose lookup fails stays empty, which RunReportTool takes as unknown.
 */
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "report_assets.h"
#include "report_tool.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    hw::report::ToolPlaces places;
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) places.toolDir = exe.parent_path().string();
    std::filesystem::path current = std::filesystem::current_path(ec);
    if (!ec) places.currentDir = current.string();
    return hw::report::RunReportTool(args, hw::report::kPageAssets, std::cout, std::cerr, places);
}
