/*
 * Turns a filled SystemContext into the text of the context lines. FormatContextLines builds each
 * message in one bounded stack buffer and copies it out; a fact that is empty or 0 drops its line
 * or gets a substitute wording. The link time goes through FormatUtcDate, which works by
 * arithmetic alone, without time zone or C library calls.
 */
#include "core/context.h"

#include "core/log.h"

namespace hw {

std::string FormatUtcDate(uint32_t secondsSince1970) {
    // Civil date from a day count (proleptic Gregorian), after Howard Hinnant's days-from-civil inverse.
    const int64_t days = secondsSince1970 / 86400;
    const uint32_t rest = secondsSince1970 % 86400;
    // Shifts the count to start at 0000-03-01. With years starting in March the leap day comes
    // last, so one formula fits all months. For 2024-03-01, days is 19783, z 739251, era 5,
    // dayOfEra 8766, yearOfEra 24 and dayOfYear 0.
    const int64_t z = days + 719468;
    const int64_t era = z / 146097;
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    // mp 0 is March and 9 December; 10 and 11 are January and February, which belong to the next
    // calendar year, hence the 1 added below.
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    FormatBounded(text, sizeof text, "%04lld-%02lld-%02lld %02u:%02u:%02u UTC", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), rest / 3600, rest / 60 % 60,
                  rest % 60);
    return text;
}

std::vector<std::string> FormatContextLines(const SystemContext& c) {
    std::vector<std::string> lines;
    char line[kMessageBufferSize];
    if (!c.exeName.empty()) {
        const std::string version = c.fileVersion.empty() ? "no file version" : "version " + c.fileVersion;
        FormatBounded(line, sizeof line, "context: game %s, %s, built %s, %llu bytes, loaded at 0x%llx",
                      c.exeName.c_str(), version.c_str(), FormatUtcDate(c.peTimeStamp).c_str(),
                      static_cast<unsigned long long>(c.fileSize),
                      static_cast<unsigned long long>(c.loadAddress));
        lines.emplace_back(line);
    }
    if (c.windowsMajor != 0) {
        FormatBounded(line, sizeof line, "context: Windows %u.%u build %u", c.windowsMajor, c.windowsMinor,
                      c.windowsBuild);
        // Copied out first, because the Wine part reuses the same buffer.
        std::string text = line;
        if (!c.wineVersion.empty()) {
            FormatBounded(line, sizeof line, ", under Wine %s on %s", c.wineVersion.c_str(),
                          c.wineHost.empty() ? "an unknown host" : c.wineHost.c_str());
            text += line;
        }
        lines.push_back(std::move(text));
    }
    // Either fact is enough for the line; an unknown count prints as 0.
    if (c.logicalProcessors != 0 || !c.cpuBrand.empty()) {
        FormatBounded(line, sizeof line, "context: CPU %s, %u logical processors",
                      c.cpuBrand.empty() ? "(brand unknown)" : c.cpuBrand.c_str(), c.logicalProcessors);
        lines.emplace_back(line);
    }
    if (!c.displayAdapter.empty()) {
        FormatBounded(line, sizeof line, "context: primary display adapter %s", c.displayAdapter.c_str());
        lines.emplace_back(line);
    }
    return lines;
}

}  // namespace hw
