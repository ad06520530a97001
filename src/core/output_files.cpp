/*
 * Opens one of a run's output files and reports what became of it. OpenRunFile moves last run's
 * file out of the way, opens the usual name, and falls back to a stamped name when that fails; the
 * result carries the stream, the name in use and at most one log line. The platform calls come in
 * through OutputFileCalls, and no state is kept between calls.
 */
#include "core/output_files.h"

#include "core/log.h"
#include "core/paths.h"
#include "platform/text.h"

namespace hw {
namespace {

std::u16string PathIn(const std::u16string& folder, std::string_view name) {
    return JoinPath(folder, Utf8ToUtf16(name));
}

// " (error 32, held open by another program)" or " (error 5)".
std::string ErrorText(unsigned long error, const OutputFileCalls& calls) {
    // The longest text, a ten-digit error with the held wording, takes 49 characters with its
    // terminator, so 96 leaves room.
    char text[96];
    FormatBounded(text, sizeof text, " (error %lu%s)", error,
                  calls.held(error) ? ", held open by another program" : "");
    return text;
}

}  // namespace

std::string FileStamp(const platform::LocalDateTime& t) {
    char text[64];
    FormatBounded(text, sizeof text, texts::kFileStampFormat, unsigned(t.year), unsigned(t.month),
                  unsigned(t.day), unsigned(t.hour), unsigned(t.minute), unsigned(t.second));
    return text;
}

// The stream is handed back open and is never closed here, so closing it falls to the caller.
// Failures are not thrown or logged here: they show as a null stream and a filled line.
RunFile OpenRunFile(const std::u16string& folder, const RunFileNames& names, std::string_view stamp,
                    bool create, const char* heldLog, const OutputFileCalls& calls) {
    RunFile file;
    char line[kMessageBufferSize];
    // The stem "frametimes", the stamp "2026-03-01_14-05-09" and the extension ".csv" give
    // "frametimes.2026-03-01_14-05-09.csv".
    const std::string stamped = std::string(names.stem) + "." + std::string(stamp) + names.extension;
    unsigned long error = 0;
    if (heldLog) {
        // Last run's file belongs with the held log: both stay as they are, and this run's pair
        // shares one stamp.
        if (!create) return file;
        file.stream = calls.open(PathIn(folder, stamped), &error);
        if (file.stream) {
            file.name = stamped;
            file.diverted = true;
            FormatBounded(line, sizeof line, "%s is left with %s, which could not be opened: %s %s",
                          names.name, heldLog, names.thisRuns, stamped.c_str());
        } else {
            FormatBounded(line, sizeof line, "%s could not be opened%s: %s", stamped.c_str(),
                          ErrorText(error, calls).c_str(), names.notKept);
        }
        file.line = line;
        return file;
    }
    // The rename runs even when create is false, so last run's file still moves to its previous
    // name. It has to come before the open below, which would otherwise take over the file that is
    // to be kept.
    const platform::MoveResult moved = calls.move(PathIn(folder, names.name), PathIn(folder, names.previous));
    // A missing source is the ordinary case of a first run: there is nothing to keep, so it counts
    // as no failure and leaves no line.
    const bool renameFailed = !moved.moved && !moved.sourceMissing;
    if (!create) {
        if (renameFailed) {
            FormatBounded(line, sizeof line,
                          "%s could not be renamed to %s%s: it is left as it was, from an earlier run",
                          names.name, names.previous, ErrorText(moved.error, calls).c_str());
            file.line = line;
        }
        return file;
    }
    file.stream = calls.open(PathIn(folder, names.name), &error);
    if (file.stream) {
        file.name = names.name;
        if (renameFailed) {
            FormatBounded(line, sizeof line,
                          "%s could not be renamed to %s (error %lu): the previous run's file is replaced",
                          names.name, names.previous, moved.error);
            file.line = line;
        }
        return file;
    }
    // The second attempt has an error of its own, so that the last message can give the reason for
    // both names.
    unsigned long stampedError = 0;
    file.stream = calls.open(PathIn(folder, stamped), &stampedError);
    if (file.stream) {
        file.name = stamped;
        file.diverted = true;
        FormatBounded(line, sizeof line, "%s could not be opened%s: %s %s; %s is left as it was", names.name,
                      ErrorText(error, calls).c_str(), names.thisRuns, stamped.c_str(), names.name);
    } else {
        FormatBounded(line, sizeof line, "%s could not be opened%s, nor %s%s: %s", names.name,
                      ErrorText(error, calls).c_str(), stamped.c_str(),
                      ErrorText(stampedError, calls).c_str(), names.notKept);
    }
    file.line = line;
    return file;
}

}  // namespace hw
