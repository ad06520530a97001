#pragma once
// The "context: " lines after the start-up line: what a modder needs to match module+offset
// addresses in hitch reports to a game build and a system.
#include <cstdint>
#include <string>
#include <vector>

namespace hw {

// What the platform reports; empty or 0 where it could not be read.
struct SystemContext {
    std::string exeName;       // UTF-8
    std::string fileVersion;   // "1.2.3.4", empty when the file has no version resource
    uint32_t peTimeStamp = 0;  // seconds since 1970-01-01 UTC, from the image's file header
    uint64_t fileSize = 0;
    uint64_t loadAddress = 0;
    uint32_t windowsMajor = 0, windowsMinor = 0, windowsBuild = 0;
    std::string wineVersion;  // empty when not under Wine
    std::string wineHost;     // "Linux 6.1.0-18-amd64"
    std::string cpuBrand;
    uint32_t logicalProcessors = 0;
    std::string displayAdapter;
};

// Reads it on the calling thread (the worker, before the display hooks exist). The native build's
// stand-in reads nothing.
SystemContext ReadSystemContext();

// "2024-03-01 14:05:09 UTC" for seconds since 1970 (UTC).
std::string FormatUtcDate(uint32_t secondsSince1970);

// The lines (messages without stamp), one per thing known: executable, Windows (and Wine), CPU,
// display adapter.
std::vector<std::string> FormatContextLines(const SystemContext& context);

}  // namespace hw
