#pragma once
// The command line of hitchwarden-report, apart from the process entry point.
#include <ostream>
#include <string>
#include <vector>

#include "core/log_texts.h"
#include "page.h"

namespace hw::report {

// The build's version (project(VERSION) in the top CMakeLists.txt), the mod's too.
inline constexpr const char* kReportToolVersion = texts::kVersion;

// Where the tool was started from: without arguments it looks for the run's files in both folders.
struct ToolPlaces {
    std::string toolDir;     // the folder that holds the program, UTF-8; empty when unknown
    std::string currentDir;  // the working folder, UTF-8; empty when unknown
};

// args: the arguments after the program name, UTF-8. Returns the exit status: 0 done, 1 bad input
// (nothing written), 2 bad usage.
int RunReportTool(const std::vector<std::string>& args, const PageAssets& assets, std::ostream& out,
                  std::ostream& err, const ToolPlaces& places = {});

}  // namespace hw::report
