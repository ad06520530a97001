#include <windows.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "report_assets.h"
#include "report_tool.h"

namespace {

std::string Utf8(const wchar_t* text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

hw::report::ToolPlaces Places() {
    hw::report::ToolPlaces places;
    std::vector<wchar_t> path(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size() - 1));
    if (n > 0 && n < path.size() - 1) {
        std::filesystem::path exe(path.data());
        places.toolDir = Utf8(exe.parent_path().c_str());
    }
    std::error_code ec;
    std::filesystem::path current = std::filesystem::current_path(ec);
    if (!ec) places.currentDir = Utf8(current.c_str());
    return places;
}

// Started by a double-click (or by dropping a file on it), the tool has a console window of its own,
// which closes with the process: the reader needs a moment to read what it says.
bool OwnConsole() {
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1;
}

}  // namespace

// Wide arguments, so that file names outside the ANSI code page reach the tool intact (as UTF-8).
int wmain(int argc, wchar_t** argv) {
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(Utf8(argv[i]));
    int status = hw::report::RunReportTool(args, hw::report::kPageAssets, std::cout, std::cerr, Places());
    if (OwnConsole()) {
        std::cout << "\nPress Enter to close this window." << std::flush;
        std::string ignored;
        std::getline(std::cin, ignored);
    }
    return status;
}
