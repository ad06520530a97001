#pragma once
// How start-up opens a run's log and frame-time file: last run's file is renamed to its previous
// name, and this run's is created. A file that another program holds open (a spreadsheet showing
// last run's frame times) can be neither renamed nor emptied; this run's file then goes under a
// name of its own, "<stem>.<date>_<time><extension>", and the held file is left as it was.
#include <cstdio>
#include <string>
#include <string_view>

#include "core/log_texts.h"
#include "platform/files.h"
#include "platform/localtime.h"

namespace hw {

// The platform calls, passed in so that tests can play a program that holds a file.
struct OutputFileCalls {
    platform::MoveResult (*move)(const std::u16string& from, const std::u16string& to);
    std::FILE* (*open)(const std::u16string& path, unsigned long* error);
    bool (*held)(unsigned long error);
};

struct RunFileNames {
    const char* name;       // "frametimes.csv"
    const char* previous;   // "frametimes.previous.csv"
    const char* stem;       // "frametimes"
    const char* extension;  // ".csv"
    const char* thisRuns;   // "this run's frame times are in"
    const char* notKept;    // "this run's frame times are not kept"
};

inline constexpr RunFileNames kLogFileNames{
    texts::kLogName, texts::kLogPrevious, texts::kLogStem, texts::kLogExtension,
    texts::kThisRunsLog, "this run's log is not kept",
};
inline constexpr RunFileNames kCsvFileNames{
    texts::kCsvName, texts::kCsvPrevious, texts::kCsvStem, texts::kCsvExtension,
    texts::kThisRunsCsv, "this run's frame times are not kept",
};

struct RunFile {
    std::FILE* stream = nullptr;  // null when no file could be opened (or none was asked for)
    std::string name;             // the file name written to, UTF-8; empty when none
    bool diverted = false;        // written under the stamped name
    std::string line;             // the one log line that tells what went unusually; empty if nothing
};

// "2026-03-01_14-05-09": the stamp of the stamped names (a file name's characters only).
std::string FileStamp(const platform::LocalDateTime& t);

// Renames last run's file and, when create is set, opens this run's (the stamped name when the
// usual one cannot be opened). heldLog names a log that went to its stamped name: then last run's
// file stays with that log, untouched, and this run's goes straight to the stamped name.
RunFile OpenRunFile(const std::u16string& folder, const RunFileNames& names, std::string_view stamp,
                    bool create, const char* heldLog, const OutputFileCalls& calls);

}  // namespace hw
