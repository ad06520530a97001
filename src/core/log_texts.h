#pragma once
// The texts of every line hitchwarden-report reads back, defined once: the mod writes its lines
// with these formats, and the tool finds the fields by the pieces beside each format. Header only
// and free of the mod's other code, so that the tool includes it alone (it sits in core, which
// every writer may include). Each piece is checked below to stand in its format, and the
// round-trip tests (tests/unit/log_texts_test.cpp) write each line with the mod's own code and
// read it with the tool's: a wording changed on one side only fails the build or a test.
#include <cstddef>
#include <string_view>

#ifndef HW_VERSION
#error "HW_VERSION comes from project(VERSION) in the top CMakeLists.txt"
#endif

namespace hw::texts {

// The version of this build: the start-up line's and the report tool's.
inline constexpr char kVersion[] = HW_VERSION;

namespace detail {
constexpr bool Holds(std::string_view format, std::string_view piece) {
    return format.find(piece) != std::string_view::npos;
}
}  // namespace detail

// ---- files -------------------------------------------------------------------------------------

inline constexpr char kLogName[] = "Hitchwarden.log";
inline constexpr char kLogPrevious[] = "Hitchwarden.previous.log";
inline constexpr char kLogStem[] = "Hitchwarden";
inline constexpr char kLogExtension[] = ".log";
inline constexpr char kCsvName[] = "frametimes.csv";
inline constexpr char kCsvPrevious[] = "frametimes.previous.csv";
inline constexpr char kCsvStem[] = "frametimes";
inline constexpr char kCsvExtension[] = ".csv";
// The stamp of a stamped name, "<stem>.<stamp><extension>": "2026-03-01_14-05-09", always 19
// characters (digits, with '-' at 4, 7, 13 and 16 and '_' at 10).
inline constexpr char kFileStampFormat[] = "%04u-%02u-%02u_%02u-%02u-%02u";
inline constexpr std::size_t kFileStampChars = 19;
// A run's file under a stamped name ("frametimes.2026-03-01_14-05-09.csv") is named by a log line
// with this phrase before it, the name ending at ';' or the line's end.
inline constexpr char kThisRunsCsv[] = "this run's frame times are in";
inline constexpr char kThisRunsLog[] = "this run's log is";

// frametimes.csv: the header line, then one row per measured frame.
inline constexpr std::string_view kCsvHeader = "frame,wall_seconds_of_day,frame_ms";
inline constexpr char kCsvHeaderLine[] = "frame,wall_seconds_of_day,frame_ms\n";
inline constexpr char kCsvRowFormat[] = "%llu,%.3f,%.3f\n";
static_assert(std::string_view(kCsvHeaderLine) == "frame,wall_seconds_of_day,frame_ms\n" &&
              std::string_view(kCsvHeaderLine).starts_with(kCsvHeader) &&
              std::string_view(kCsvHeaderLine).size() == kCsvHeader.size() + 1);

// ---- stamped lines -----------------------------------------------------------------------------

// "[HH:MM:SS.mmm] " before every message line; the stamp is 12 characters.
inline constexpr std::size_t kStampChars = 12;
inline constexpr std::size_t kStampedPrefix = kStampChars + 3;

// The first line of a run (a message: the log adds the stamp).
inline constexpr char kStartupFormat[] = "Hitchwarden " HW_VERSION " native part starting (fixes %s)";
inline constexpr char kFixesOn[] = "ON";
inline constexpr char kFixesOff[] = "OFF, measure only";

// A hitch line: stamp, frame ms, frame number, then the display suffix or nothing.
inline constexpr char kHitchLineFormat[] = "[%s] HITCH %.1f ms (frame %llu)%s\n";
inline constexpr char kDisplaySuffixFormat[] = " | display queries %.1f ms";
inline constexpr std::string_view kHitchWord = "HITCH ";
inline constexpr std::string_view kHitchFrameText = " ms (frame ";
inline constexpr std::string_view kDisplaySuffixText = " | display queries ";
inline constexpr std::string_view kDisplaySuffixUnit = " ms";
static_assert(detail::Holds(kHitchLineFormat, "] HITCH %.1f ms (frame %llu)") &&
              detail::Holds(kHitchLineFormat, kHitchWord) &&
              detail::Holds(kHitchLineFormat, kHitchFrameText));
static_assert(std::string_view(kDisplaySuffixFormat).starts_with(kDisplaySuffixText) &&
              std::string_view(kDisplaySuffixFormat).ends_with(kDisplaySuffixUnit));

// The summary's window line, then its display lines and the session line (not stamped).
inline constexpr char kSummaryLineFormat[] =
    "[%s] ---- %.0f s | %zu frames | avg %.2f ms (%.0f fps) | median %.2f | p99 %.2f | max %.1f | "
    "hitches >= %.0f ms: %llu\n";
inline constexpr std::string_view kSummaryMark = "---- ";
inline constexpr std::string_view kSummaryHitchMs = " | hitches >= ";  // the HitchMs setting follows
inline constexpr std::string_view kSummaryHitchMsEnd = " ms: ";
static_assert(detail::Holds(kSummaryLineFormat, "] ---- %.0f s | ") &&
              detail::Holds(kSummaryLineFormat, " | hitches >= %.0f ms: "));
inline constexpr char kSessionLineFormat[] =
    "    session: %llu frames, avg %.2f ms, frames >= 25 ms: %llu, >= 33 ms: %llu, >= 50 ms: %llu, "
    ">= 100 ms: %llu\n";

// The last stamped line of a run that ended normally, before the session line.
inline constexpr char kGameExitingFormat[] = "[%s] game exiting\n";
inline constexpr std::string_view kGameExiting = "game exiting";
static_assert(detail::Holds(kGameExitingFormat, "] game exiting\n"));

// A frame still running: "STILL RUNNING" and the sections of a hitch report under it.
inline constexpr char kFreezeLineFormat[] = "[%s] STILL RUNNING %.1f s (frame %llu)\n";
inline constexpr std::string_view kStillRunning = "STILL RUNNING ";
inline constexpr std::string_view kFreezeSecondsEnd = " s";
inline constexpr std::string_view kFrameInBrackets = " (frame ";
static_assert(detail::Holds(kFreezeLineFormat, "] STILL RUNNING %.1f s (frame %llu)\n"));

// ---- a hitch report (indented, under its hitch line or freeze line) --------------------------------

inline constexpr char kReportHeadingFormat[] =
    "    where the time went in the %.1f ms frame (sampled after %.0f ms), frame %llu:\n";
inline constexpr std::string_view kReportHeading = "    where the time went in the ";
inline constexpr std::string_view kReportHeadingMsEnd = " ms frame";
inline constexpr std::string_view kReportHeadingFrame = "), frame ";
static_assert(std::string_view(kReportHeadingFormat).starts_with(kReportHeading) &&
              detail::Holds(kReportHeadingFormat, "%.1f ms frame (") &&
              detail::Holds(kReportHeadingFormat, " ms), frame %llu:\n"));

// The line right under the heading.
inline constexpr std::string_view kVerdict = "    verdict: ";

// Why a frame of at least HitchMs has no report.
inline constexpr char kNoReportFormat[] = "    no report for frame %llu: %s\n";
inline constexpr std::string_view kNoReport = "    no report for frame ";
inline constexpr std::string_view kNoReportReason = ": ";
static_assert(std::string_view(kNoReportFormat).starts_with(kNoReport) &&
              detail::Holds(kNoReportFormat, "%llu: %s"));

// A report's lines go on while they are indented this far.
inline constexpr std::string_view kReportLineIndent = "      ";

// The tracked threads, in report order: "      LABEL, N samples", then its self and inclusive lists
// ("        self: F 42%, G 7%,").
inline constexpr const char* kTrackedThreadLabels[] = {"game thread", "render thread", "RHI thread",
                                                       "RHI submission thread"};
inline constexpr char kThreadHeadFormat[] = "      %s, %d samples\n";
inline constexpr std::string_view kThreadHeadIndent = "      ";
inline constexpr std::string_view kThreadHeadCount = ", ";
inline constexpr std::string_view kThreadHeadEnd = " samples";
inline constexpr std::string_view kSelfList = "        self:";
inline constexpr std::string_view kInclusiveList = "        inclusive:";
inline constexpr char kPercentEntryFormat[] = " %s %d%%,";
static_assert(std::string_view(kThreadHeadFormat).starts_with(kThreadHeadIndent) &&
              detail::Holds(kThreadHeadFormat, "%s, %d samples\n"));

// Other threads: "        NAME: busy in B of S samples: F 3, G 1," and a typical stack.
inline constexpr char kOtherThreadsHeading[] = "      busiest other threads:\n";
inline constexpr char kOtherThreadFormat[] = "        %s: busy in %d of %d samples:";
inline constexpr std::string_view kListIndent = "        ";
inline constexpr std::string_view kBusyIn = ": busy in ";
inline constexpr std::string_view kBusyOf = " of ";
inline constexpr std::string_view kBusySamplesEnd = " samples:";
inline constexpr char kCountEntryFormat[] = " %s %d,";
inline constexpr char kTypicalStackFormat[] = "          typical stack (%d of %d busy samples):";
static_assert(std::string_view(kOtherThreadFormat).starts_with(kListIndent) &&
              detail::Holds(kOtherThreadFormat, "%s: busy in %d of %d samples:"));
// The typical stack is indented past the list: a reader tells it by the blank after the list indent.
static_assert(std::string_view(kTypicalStackFormat).substr(kListIndent.size()).starts_with(" "));

// An address's marks: a wait function of the system, and code outside every module.
inline constexpr char kWaitingMark[] = " (waiting)";
inline constexpr char kWaitingInName[] = ", waiting";  // inside the name's brackets
inline constexpr char kNoModule[] = "no module";
inline constexpr char kWaitingWord[] = "waiting";
static_assert(detail::Holds(kWaitingMark, kWaitingWord) && detail::Holds(kWaitingInName, kWaitingWord));

}  // namespace hw::texts
