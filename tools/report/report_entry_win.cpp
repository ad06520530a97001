#include <windows.h>

#include <iostream>
#include <string>
#include <vector>

#include "report_assets.h"
#include "report_tool.h"

// Wide arguments, so that file names outside the ANSI code page reach the tool intact (as UTF-8).
int wmain(int argc, wchar_t** argv) {
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
        if (size > 0) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), size, nullptr, nullptr);
        arg.resize(arg.size() - 1);
        args.push_back(std::move(arg));
    }
    return hw::report::RunReportTool(args, hw::report::kPageAssets, std::cout, std::cerr);
}
