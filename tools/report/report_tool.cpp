/*
 * Takes the report from the command line to the finished page. RunReportTool drives the rest:
 * ParseArguments fills Options, FindCsvIfNone supplies a CSV when there are no arguments, LoadRun
 * turns a CSV and its log into a ReportRun, first for this run and then for the baseline,
 * PrintRuns writes to the terminal and WritePage stores the HTML. Steps that can end the tool
 * early hand back an exit status or an empty optional. The page is written last, so input that
 * fails to load leaves an existing page untouched.
 */
#include "report_tool.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "hitch_summary.h"

namespace hw::report {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: hitchwarden-report [frametimes.csv] [--log Hitchwarden.log]\n"
    "                          [--baseline before.csv [--baseline-log before.log]] [-o report.html]\n"
    "  Writes one HTML page with the frame-time plot, the figures and the hitches, and prints the figures.\n"
    "  Without a CSV it takes the newest frametimes.csv or frametimes.<date>_<time>.csv (written while\n"
    "  frametimes.csv was held open) next to the tool, then in the current folder.\n"
    "  -o FILE              the page to write (default: report.html next to the CSV)\n"
    "  --log FILE           Hitchwarden.log of the same run (default: the one next to the CSV, if any)\n"
    "  --no-log             do not use the Hitchwarden.log next to the CSV\n"
    "  --baseline FILE      an earlier run's frametimes.csv to compare with: every change is shown\n"
    "                       from the baseline to this run (+ fps and - ms are improvements)\n"
    "  --baseline-log FILE  the baseline run's log\n"
    "  --hitch-ms N         without a log, mark frames of at least N ms (default 40)\n"
    "  --drop-partial-row   leave out a cut-off last row instead of stopping\n"
    "  --version            the tool's version\n";

constexpr const char* kLogName = texts::kLogName;
constexpr const char* kCsvName = texts::kCsvName;

// An empty string means the option was not given, which is how later steps tell a named log from
// one they may look for themselves.
struct Options {
    std::string csv, log, baseline, baselineLog, output;
    double hitchMs = 40.0;
    bool dropPartialRow = false;
    bool noLog = false;
};

// Going through char8_t makes the library read the bytes as UTF-8; on Windows a plain char string
// would be taken in the ANSI code page and names outside it would be garbled.
fs::path PathOf(const std::string& utf8) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// The file's bytes, or an error message naming it.
std::optional<std::string> ReadWhole(const std::string& name, std::string& error) {
    fs::path path = PathOf(name);
    // With an error code the two queries below do not throw; a failed query returns false and so
    // ends in one of their messages.
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        error = name + ": no such file";
        return std::nullopt;
    }
    if (!fs::is_regular_file(path, ec)) {
        error = name + ": not a file";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = name + ": cannot open it (" + std::strerror(errno) + ")";
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) {
        error = name + ": cannot read it";
        return std::nullopt;
    }
    return std::move(bytes).str();
}

// The way back from PathOf: the char8_t units are copied one by one into a plain string, which
// keeps the UTF-8 bytes as they are.
std::string Utf8Of(const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The stamp of "frametimes.2026-03-01_14-05-09.csv", the name the mod gives a run's frame times
// when frametimes.csv is held open by another program; empty for any other name.
std::string StampOfCsv(const std::string& fileName) {
    const std::string head = std::string(texts::kCsvStem) + ".", tail = texts::kCsvExtension;
    const std::size_t stampChars = texts::kFileStampChars;  // 2026-03-01_14-05-09
    // The size is settled first, so that the substr below yields exactly stampChars characters and
    // head and tail cannot overlap.
    if (fileName.size() != head.size() + stampChars + tail.size() || !fileName.starts_with(head) ||
        !fileName.ends_with(tail))
        return {};
    std::string stamp = fileName.substr(head.size(), stampChars);
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        // '0' stands for a digit here. In 2026-03-01_14-05-09 the dashes sit at 4, 7, 13 and 16
        // and the underscore at 10; the shape is tested, not whether such a date exists.
        const char want = i == 10 ? '_' : (i == 4 || i == 7 || i == 13 || i == 16) ? '-' : '0';
        if (want == '0' ? !std::isdigit(static_cast<unsigned char>(stamp[i])) : stamp[i] != want) return {};
    }
    return stamp;
}

// The CSV that a log names as its run's ("this run's frame times are in frametimes.<stamp>.csv"),
// or empty.
std::string CsvNamedBy(const fs::path& log) {
    // The message is dropped: a log that cannot be read counts as one that names no CSV.
    std::string error;
    auto text = ReadWhole(Utf8Of(log), error);
    const std::string phrase = std::string(texts::kThisRunsCsv) + " ";
    const std::size_t at = text ? text->find(phrase) : std::string::npos;
    if (at == std::string::npos) return {};
    const std::size_t start = at + phrase.size();
    // The name ends at a semicolon or a line end, or runs to the end of the text when neither
    // follows.
    const std::size_t end = text->find_first_of(";\r\n", start);
    return text->substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The log of the CSV's run in its folder: for a stamped CSV the log of the same stamp, or the
// Hitchwarden.log (or, after a later run, Hitchwarden.previous.log) that names it; for any other,
// Hitchwarden.log unless that names a stamped CSV as its run's.
std::string LogBeside(const std::string& csvName) {
    const fs::path csv = PathOf(csvName);
    // Empty for a bare file name; folder / name is then relative to the current folder, where the
    // CSV is looked for too.
    const fs::path folder = csv.parent_path();
    const std::string fileName = Utf8Of(csv.filename());
    std::error_code ec;
    if (const std::string stamp = StampOfCsv(fileName); !stamp.empty()) {
        const fs::path sameStamp = folder / (texts::kLogStem + ("." + stamp) + texts::kLogExtension);
        if (fs::is_regular_file(sameStamp, ec)) return Utf8Of(sameStamp);
        // The current log is asked before the previous one, and the name in it must equal the
        // CSV's file name in full.
        for (const char* name : {kLogName, texts::kLogPrevious}) {
            const fs::path log = folder / name;
            if (fs::is_regular_file(log, ec) && CsvNamedBy(log) == fileName) return Utf8Of(log);
        }
        // No fallback to Hitchwarden.log here: as it does not name this CSV, its hitches may be
        // those of another run.
        return {};
    }
    const fs::path log = folder / kLogName;
    if (!fs::is_regular_file(log, ec)) return {};
    // A log that names no CSV, or that cannot be read, is returned as well; in the second case
    // LoadRun turns the reading error into a warning.
    return StampOfCsv(CsvNamedBy(log)).empty() ? Utf8Of(log) : std::string();
}

std::string FolderOf(const std::string& name) {
    std::error_code ec;
    fs::path absolute = fs::absolute(PathOf(name), ec);
    // Absolute and normalized, so that run.csv and ./run.csv give the same folder and can be
    // compared as text. Only the spelling is normalized; symbolic links are not resolved. When no
    // absolute path can be made, the name is used as given.
    return Utf8Of((ec ? PathOf(name) : absolute).lexically_normal().parent_path());
}

// logName may name the log found next to the CSV (besideLog): a log there that cannot be read only
// costs a warning, since the user did not ask for it.
std::optional<ReportRun> LoadRun(const std::string& csvName, const std::string& logName, bool besideLog,
                                 const Options& options, std::ostream& err) {
    std::string error;
    auto csvText = ReadWhole(csvName, error);
    if (!csvText) {
        err << "hitchwarden-report: " << error << "\n";
        return std::nullopt;
    }
    CsvResult csv = ParseFrameCsv(*csvText, options.dropPartialRow);
    if (!csv.run) {
        err << "hitchwarden-report: " << csvName << ": " << csv.error << "\n";
        return std::nullopt;
    }
    std::optional<HitchLog> log;
    std::string skippedLog;
    if (!logName.empty()) {
        auto logText = ReadWhole(logName, error);
        // Stays without a log when the file cannot be read, so the checks below treat a reading
        // failure and a parsing failure alike, with the reason in error.
        LogResult parsed;
        if (logText) {
            parsed = ParseHitchLog(*logText);
            if (!parsed.log) error = logName + ": " + parsed.error;
        }
        if (!parsed.log && !besideLog) {
            err << "hitchwarden-report: " << error << "\n";
            return std::nullopt;
        }
        if (!parsed.log) skippedLog = "the log next to the CSV was left out: " + error;
        log = std::move(parsed.log);
    }
    // Moving from an optional leaves it engaged, so the test of log gives the same answer
    // whichever argument is evaluated first. A log that was skipped passes an empty name.
    ReportRun run = MakeRun(csvName, std::move(*csv.run), log ? logName : std::string(), std::move(log), options.hitchMs);
    run.logBesideCsv = besideLog && run.log;
    if (!skippedLog.empty()) run.warnings.push_back(skippedLog);
    return run;
}

// No CSV on the command line (as when the tool is double-clicked): the newest of frametimes.csv
// and the stamped frametimes.<date>_<time>.csv (written while frametimes.csv was held open) next
// to the tool, then in the current folder.
std::string FindCsv(const ToolPlaces& places) {
    // The first folder with a match wins: a CSV next to the tool is taken even if the current
    // folder holds a newer one.
    for (const std::string& dir : {places.toolDir, places.currentDir}) {
        if (dir.empty()) continue;
        std::error_code ec;
        fs::path newest;
        fs::file_time_type newestTime{};
        // A folder that cannot be opened, or an error while stepping, ends the loop without
        // throwing; a CSV found before the error still counts.
        for (fs::directory_iterator it(PathOf(dir), ec), end; !ec && it != end; it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            const std::string name = Utf8Of(entry.path().filename());
            std::error_code typeError;
            if ((name != kCsvName && StampOfCsv(name).empty()) || !entry.is_regular_file(typeError)) continue;
            std::error_code timeError;
            const fs::file_time_type written = entry.last_write_time(timeError);
            if (timeError) continue;
            // newest.empty() lets the first candidate in whatever its time. On equal times the one
            // met first stays, and directory order is unspecified.
            if (newest.empty() || written > newestTime) {
                newest = entry.path();
                newestTime = written;
            }
        }
        if (!newest.empty()) return Utf8Of(newest);
    }
    return {};
}

std::string NothingFound(const ToolPlaces& places) {
    std::string where;
    for (const std::string& dir : {places.toolDir, places.currentDir})
        if (!dir.empty() && where.find(dir) == std::string::npos) where += "\n    " + dir;
    std::string text = "hitchwarden-report: no frametimes.csv found in" + (where.empty() ? " the current folder" : where) + "\n";
    bool logThere = false;
    // Looks for the log in the same folders as FindCsv, to tell a user who has the log that the
    // frame times are what is lacking.
    for (const std::string& dir : {places.toolDir, places.currentDir}) {
        std::error_code ec;
        logThere = logThere || (!dir.empty() && fs::is_regular_file(PathOf(dir) / kLogName, ec));
    }
    if (logThere) text += "  A Hitchwarden.log is there, but the report needs the frame times as well.\n";
    text +=
        "  What to do:\n"
        "  1. Set FrameTimeCsv=1 in Hitchwarden.ini (next to Hitchwarden.dll), start the game, play, quit.\n"
        "  2. frametimes.csv and Hitchwarden.log are then next to Hitchwarden.dll. Either copy\n"
        "     hitchwarden-report there and start it, or drag frametimes.csv onto hitchwarden-report.\n"
        "  The page is written as report.html next to frametimes.csv; open it in any browser.\n";
    return text;
}

// Writes beside the target and renames, so a failed write never leaves half a page.
bool WritePage(const std::string& name, const std::string& html, std::string& error) {
    fs::path path = PathOf(name);
    fs::path temp = path;
    // Appends to the file name itself, so report.html becomes report.html.partial in the same
    // folder. The rename then stays within one folder and need not copy data across drives.
    temp += ".partial";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = name + ": cannot write it (" + std::strerror(errno) + ")";
            return false;
        }
        out.write(html.data(), static_cast<std::streamsize>(html.size()));
        // Closing flushes the buffer, so a full disk may show only now; the stream must be tested
        // after this call, not before. The file also has to be closed before the rename, which
        // Windows can refuse for an open file.
        out.close();
        if (!out) {
            error = name + ": writing failed";
            std::error_code ignored;
            fs::remove(temp, ignored);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        // The message is built before the removal, because fs::remove overwrites ec.
        error = name + ": cannot write it (" + ec.message() + ")";
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

std::string HitchSummary(const ReportRun& run) {
    if (!run.log) return "";
    std::size_t withReport = 0;
    for (const LoggedHitch& h : run.log->hitches) withReport += !h.report.empty();
    std::string text = std::to_string(run.log->hitches.size()) + " hitch line(s) in " + run.logName +
                       (run.logBesideCsv ? " (found next to the CSV)" : "") + ", " + std::to_string(withReport) +
                       " with a report";
    if (!run.log->orphanReports.empty())
        text += "; " + std::to_string(run.log->orphanReports.size()) + " hitch report(s) without a hitch line";
    return text;
}

// The freezes and how the log ends, for the terminal; log text goes through Printable.
std::string FreezeAndEndText(const ReportRun& run, const std::string& indent) {
    if (!run.log) return "";
    std::string text;
    const auto& freezes = run.log->freezes;
    if (!freezes.empty()) {
        text += indent + std::to_string(freezes.size()) + " freeze report(s) (STILL RUNNING):\n";
        // Caps the list, not the count in the heading: 25 freezes print 20 lines and then "and 5
        // more".
        constexpr std::size_t kShown = 20;
        for (std::size_t i = 0; i < freezes.size() && i < kShown; ++i) {
            const LoggedFreeze& f = freezes[i];
            // The log's own verdict goes first; without one the words are derived from the
            // freeze's report, and if those are empty too the line ends after the log line number.
            const std::string words = f.verdict.empty() ? HitchInWords(f.report) : f.verdict;
            text += indent + "  frame " + std::to_string(f.frame) + " still running after " + Printable(f.secondsText) +
                    " s (log line " + std::to_string(f.line) + ")" + (words.empty() ? "" : ": " + Printable(words, 400)) +
                    "\n";
        }
        if (freezes.size() > kShown) text += indent + "  and " + std::to_string(freezes.size() - kShown) + " more\n";
    }
    if (run.endedDuringFrame) text += indent + EndedText(run) + " (the log does not end with \"game exiting\")\n";
    return text;
}

// Returns the status for bad usage, so that callers can report the problem and leave in a single
// return statement.
int Usage(std::ostream& err, const std::string& problem) {
    err << "hitchwarden-report: " << problem << "\n" << kUsage;
    return 2;
}

// The options into options; an exit status when the command line is done with (help, version) or
// bad, nothing when the tool goes on.
std::optional<int> ParseArguments(const std::vector<std::string>& args, Options& options, std::ostream& out,
                                  std::ostream& err) {
    auto usage = [&](const std::string& problem) { return Usage(err, problem); };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next argument and moves i past it, so the loop does not see the value again. A
        // dash followed by a digit is accepted, which lets --hitch-ms -5 reach the number check
        // and its clearer message; a lone dash passes too, while -x and an empty argument are
        // refused.
        auto value = [&](std::string& into) {
            // An option after an option that needs a value is not its value.
            if (i + 1 >= args.size() || args[i + 1].empty() || (args[i + 1].size() > 1 && args[i + 1][0] == '-' && !std::isdigit(static_cast<unsigned char>(args[i + 1][1]))))
                return false;
            into = args[++i];
            return true;
        };
        // Help and version end the parsing at once: later arguments are not looked at, but a bad
        // one earlier on has already returned its error.
        if (arg == "-h" || arg == "--help") {
            out << kUsage;
            return 0;
        } else if (arg == "--log") {
            if (!value(options.log)) return usage("--log needs a file");
        } else if (arg == "--version") {
            out << "hitchwarden-report " << kReportToolVersion << "\n";
            return 0;
        } else if (arg == "--no-log") {
            options.noLog = true;
        } else if (arg == "--baseline") {
            if (!value(options.baseline)) return usage("--baseline needs the earlier run's frametimes.csv");
        } else if (arg == "--baseline-log") {
            if (!value(options.baselineLog)) return usage("--baseline-log needs a file");
        } else if (arg == "--compare" || arg == "--compare-log") {
            // The old names are refused with a pointer to the new ones instead of being taken as
            // unknown options.
            return usage(arg + " is now " + (arg == "--compare" ? "--baseline" : "--baseline-log") +
                         ": give the earlier run as the baseline; changes are shown from the baseline to this run");
        } else if (arg == "-o" || arg == "--output") {
            if (!value(options.output)) return usage("-o needs a file");
        } else if (arg == "--hitch-ms") {
            std::string text;
            if (!value(text)) return usage("--hitch-ms needs a number");
            // from_chars ignores the locale, so the decimal point is a dot everywhere. Comparing
            // end with the end of the text refuses trailing characters as in 40ms; !(x > 0) also
            // catches NaN, and isfinite catches infinity.
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), options.hitchMs);
            if (ec != std::errc() || end != text.data() + text.size() || !(options.hitchMs > 0) ||
                !std::isfinite(options.hitchMs))
                return usage("--hitch-ms needs a positive number of milliseconds, not " + Printable(text));
        } else if (arg == "--drop-partial-row") {
            options.dropPartialRow = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage("unknown option " + Printable(arg));
        } else if (options.csv.empty()) {
            // An empty argument leaves csv empty, so FindCsvIfNone later reports that no CSV was
            // given.
            options.csv = arg;
        } else {
            return usage("one frame-time CSV at a time (use --baseline for an earlier run to compare with)");
        }
    }
    return std::nullopt;
}

// Without a CSV on the command line: the one found next to the tool or in the current folder.
std::optional<int> FindCsvIfNone(const std::vector<std::string>& args, Options& options, const ToolPlaces& places,
                                 std::ostream& out, std::ostream& err) {
    // An empty optional tells the caller to go on, here because the command line already names a
    // CSV.
    if (!options.csv.empty()) return std::nullopt;
    if (!options.log.empty())
        return Usage(err, "a log alone is not enough: the report needs the run's frametimes.csv "
                          "(written with FrameTimeCsv=1 in Hitchwarden.ini)");
    // The search is only for a start without arguments. Options without a CSV, such as --no-log
    // alone, are a usage error rather than a reason to pick a file the user did not name.
    if (!args.empty()) return Usage(err, "no frame-time CSV given");
    options.csv = FindCsv(places);
    if (options.csv.empty()) {
        err << NothingFound(places);
        // Status 1, not 2: the command line was fine, but there is no input.
        return 1;
    }
    out << "hitchwarden-report: found " << options.csv << "\n";
    return std::nullopt;
}

// The figures and the logs' hitches and freezes in the terminal, then the warnings.
void PrintRuns(const ReportRun& run, const ReportRun* baseline, std::ostream& out, std::ostream& err) {
    // Results go to out and warnings to err, so redirecting the figures to a file keeps the
    // warnings visible.
    out << "hitchwarden-report: " << run.csvName
        << (baseline ? " (this run) against the baseline " + baseline->csvName : "") << "\n"
        << FiguresText(run, baseline);
    if (run.log)
        out << "  " << (baseline ? "this run: " : "") << HitchSummary(run) << "\n"
            << FreezeAndEndText(run, baseline ? "  this run: " : "  ");
    if (baseline && baseline->log)
        out << "  baseline: " << HitchSummary(*baseline) << "\n" << FreezeAndEndText(*baseline, "  baseline: ");
    for (const std::string& w : run.warnings) err << "hitchwarden-report: warning: " << w << "\n";
    if (baseline)
        for (const std::string& w : baseline->warnings) err << "hitchwarden-report: warning: " << w << "\n";
}

}  // namespace

int RunReportTool(const std::vector<std::string>& args, const PageAssets& assets, std::ostream& out,
                  std::ostream& err, const ToolPlaces& places) {
    Options options;
    // A status means the tool is done, whether after help (0) or bad usage (2), so it is returned
    // before files are touched.
    if (auto status = ParseArguments(args, options, out, err)) return *status;
    if (auto status = FindCsvIfNone(args, options, places, out, err)) return *status;
    if (!options.baselineLog.empty() && options.baseline.empty())
        return Usage(err, "--baseline-log needs --baseline with that run's frametimes.csv");
    // Must follow FindCsvIfNone, since the default page goes into the folder of the CSV, which may
    // only just have been found.
    if (options.output.empty()) options.output = Utf8Of(PathOf(FolderOf(options.csv)) / "report.html");

    // The log next to a CSV belongs to the run that wrote the CSV; next to a baseline CSV in the same
    // folder as this run's, it is this run's, not the baseline's.
    bool logBeside = options.log.empty() && !options.noLog;
    // --no-log stops only the search; a log named with --log is still used. The search may also
    // come back empty, and the run is then loaded without a log and with besideLog false.
    std::string log = logBeside ? LogBeside(options.csv) : options.log;
    std::optional<ReportRun> run = LoadRun(options.csv, log, logBeside && !log.empty(), options, err);
    if (!run) return 1;
    std::optional<ReportRun> baseline;
    if (!options.baseline.empty()) {
        // Comparing the folders is what keeps this run's log away from a baseline beside it. In
        // the same folder the baseline gets a log only through --baseline-log.
        bool baselineBeside = options.baselineLog.empty() && !options.noLog &&
                              FolderOf(options.baseline) != FolderOf(options.csv);
        std::string baselineLog = baselineBeside ? LogBeside(options.baseline) : options.baselineLog;
        baseline = LoadRun(options.baseline, baselineLog, baselineBeside && !baselineLog.empty(), options, err);
        // A baseline that was asked for but cannot be loaded stops the tool before figures are
        // printed or a page is written.
        if (!baseline) return 1;
        baseline->isBaseline = true;
    }
    // Points into the optional above, which must stay in place until the page is built; null means
    // there is no comparison.
    const ReportRun* before = baseline ? &*baseline : nullptr;
    PrintRuns(*run, before, out, err);

    std::string html = BuildReportPage(*run, before, assets);
    std::string error;
    // The figures are already on the terminal at this point, so a failed write costs only the
    // page, though the status is still 1.
    if (!WritePage(options.output, html, error)) {
        err << "hitchwarden-report: " << error << "\n";
        return 1;
    }
    out << "wrote " << options.output << "\n";
    return 0;
}

}  // namespace hw::report
