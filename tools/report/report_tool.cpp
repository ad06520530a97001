#include "report_tool.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

namespace hw::report {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: hitchwarden-report frametimes.csv [--log Hitchwarden.log]\n"
    "                          [--compare other.csv [--compare-log other.log]] [-o report.html]\n"
    "  Writes one HTML page with the frame-time plot, the figures and the hitches, and prints the figures.\n"
    "  -o FILE             the page to write (default: report.html)\n"
    "  --log FILE          Hitchwarden.log of the same run: hitches with their log lines and reports\n"
    "  --compare FILE      a second run's frametimes.csv, shown beside the first with the change\n"
    "  --compare-log FILE  that run's log\n"
    "  --hitch-ms N        without a log, mark frames of at least N ms (default 40)\n"
    "  --drop-partial-row  leave out a cut-off last row instead of stopping\n";

struct Options {
    std::string csv, log, compare, compareLog, output = "report.html";
    double hitchMs = 40.0;
    bool dropPartialRow = false;
};

fs::path PathOf(const std::string& utf8) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// The file's bytes, or an error message naming it.
std::optional<std::string> ReadWhole(const std::string& name, std::string& error) {
    fs::path path = PathOf(name);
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

std::optional<ReportRun> LoadRun(const std::string& csvName, const std::string& logName, const Options& options,
                                 std::ostream& err) {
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
    if (!logName.empty()) {
        auto logText = ReadWhole(logName, error);
        if (!logText) {
            err << "hitchwarden-report: " << error << "\n";
            return std::nullopt;
        }
        LogResult parsed = ParseHitchLog(*logText);
        if (!parsed.log) {
            err << "hitchwarden-report: " << logName << ": " << parsed.error << "\n";
            return std::nullopt;
        }
        log = std::move(parsed.log);
    }
    return MakeRun(csvName, std::move(*csv.run), logName, std::move(log), options.hitchMs);
}

// Writes beside the target and renames, so a failed write never leaves half a page.
bool WritePage(const std::string& name, const std::string& html, std::string& error) {
    fs::path path = PathOf(name);
    fs::path temp = path;
    temp += ".partial";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = name + ": cannot write it (" + std::strerror(errno) + ")";
            return false;
        }
        out.write(html.data(), static_cast<std::streamsize>(html.size()));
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
    std::string text = std::to_string(run.log->hitches.size()) + " hitch line(s) in " + run.logName + ", " +
                       std::to_string(withReport) + " with a report";
    if (!run.log->orphanReports.empty())
        text += "; " + std::to_string(run.log->orphanReports.size()) + " hitch report(s) without a hitch line";
    return text;
}

}  // namespace

int RunReportTool(const std::vector<std::string>& args, const PageAssets& assets, std::ostream& out,
                  std::ostream& err) {
    Options options;
    auto usage = [&](const std::string& problem) {
        err << "hitchwarden-report: " << problem << "\n" << kUsage;
        return 2;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size() || args[i + 1].empty()) return false;
            into = args[++i];
            return true;
        };
        if (arg == "-h" || arg == "--help") {
            out << kUsage;
            return 0;
        } else if (arg == "--log") {
            if (!value(options.log)) return usage("--log needs a file");
        } else if (arg == "--compare") {
            if (!value(options.compare)) return usage("--compare needs a file");
        } else if (arg == "--compare-log") {
            if (!value(options.compareLog)) return usage("--compare-log needs a file");
        } else if (arg == "-o" || arg == "--output") {
            if (!value(options.output)) return usage("-o needs a file");
        } else if (arg == "--hitch-ms") {
            std::string text;
            if (!value(text)) return usage("--hitch-ms needs a number");
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), options.hitchMs);
            if (ec != std::errc() || end != text.data() + text.size() || !(options.hitchMs > 0))
                return usage("--hitch-ms needs a positive number of milliseconds");
        } else if (arg == "--drop-partial-row") {
            options.dropPartialRow = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage("unknown option " + Printable(arg));
        } else if (options.csv.empty()) {
            options.csv = arg;
        } else {
            return usage("one frame-time CSV at a time (use --compare for a second run)");
        }
    }
    if (options.csv.empty()) {
        return usage(options.log.empty() ? "no frame-time CSV given"
                                         : "a log alone is not enough: the report needs the run's frametimes.csv "
                                           "(written with FrameTimeCsv=1 in Hitchwarden.ini)");
    }
    if (!options.compareLog.empty() && options.compare.empty())
        return usage("--compare-log needs --compare with that run's frametimes.csv");

    std::optional<ReportRun> run = LoadRun(options.csv, options.log, options, err);
    if (!run) return 1;
    std::optional<ReportRun> compare;
    if (!options.compare.empty()) {
        compare = LoadRun(options.compare, options.compareLog, options, err);
        if (!compare) return 1;
    }
    const ReportRun* other = compare ? &*compare : nullptr;

    out << "hitchwarden-report: " << run->csvName << (compare ? " (A) compared with " + compare->csvName + " (B)" : "")
        << "\n"
        << FiguresText(*run, other);
    if (run->log) out << "  " << (compare ? "A: " : "") << HitchSummary(*run) << "\n";
    if (compare && compare->log) out << "  B: " << HitchSummary(*compare) << "\n";
    for (const std::string& w : run->warnings) err << "hitchwarden-report: warning: " << w << "\n";
    if (compare)
        for (const std::string& w : compare->warnings) err << "hitchwarden-report: warning: " << w << "\n";

    std::string html = BuildReportPage(*run, other, assets);
    std::string error;
    if (!WritePage(options.output, html, error)) {
        err << "hitchwarden-report: " << error << "\n";
        return 1;
    }
    out << "wrote " << options.output << "\n";
    return 0;
}

}  // namespace hw::report
