#pragma once
// One end-to-end scenario: a fresh game folder with the stand-in game, the stand-in host and the
// real Hitchwarden.dll, run under Wine, then read back through the real log and CSV.
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace hw::e2e {

std::filesystem::path WinBuildDir();

struct RunResult {
    int exitCode = -1;
    std::string gameOut;               // the game's and the host's stdout
    std::string logBytes;              // Hitchwarden.log as written
    std::vector<std::string> logLines;  // its lines, CRLF removed
    std::string csvBytes;
    std::vector<std::string> csvLines;

    // Log lines matching the pattern (whole line).
    std::vector<std::smatch> Matches(const std::string& pattern) const;
    int IndexOf(const std::string& pattern) const;  // first matching line, -1 if none
    bool GameFinished() const;
};

class Scenario {
public:
    explicit Scenario(const std::string& name);
    const std::filesystem::path& dir() const { return dir_; }
    void WriteIni(const std::string& text) const;
    void WriteFile(const std::string& name, const std::string& bytes) const;
    void Remove(const std::string& name) const;
    // underXvfb: under `xvfb-run -a`, in a Wine virtual desktop of its own, so that windows can be
    // created and display changes are broadcast to them.
    RunResult Run(const std::string& gameArgs, int timeoutSeconds = 90, bool underXvfb = false) const;

private:
    std::filesystem::path dir_;
};

// Runs a Windows test program of tests/win under Wine (bounded by timeout) and returns its output;
// exitCode gets the shell's status.
std::string RunWindowsTestProgram(const std::string& exeName, int& exitCode);

// "HH:MM:SS.mmm" to seconds of the day.
double StampSeconds(const std::string& stamp);

// One hitch report in the log: its header's line index, the frame time it names, and its lines up
// to the next line that is not part of it.
struct HitchReport {
    int at;
    double ms;
    std::vector<std::string> lines;
    int sampledAfterMs = 0;  // from the heading: when sampling began in that frame
    unsigned long long frame = 0;  // from the heading's ", frame N" (0 in a log without it)
    std::string msText;            // the duration as printed, to compare with the hitch line's
    std::string verdict;           // the text of its verdict line, empty without one
};
std::vector<HitchReport> HitchReports(const RunResult& r);

// The sampler's "    no report for frame N: <reason>" lines: frame number to reason.
std::map<unsigned long long, std::string> NoReportLines(const RunResult& r);

// The log's hitch lines by frame number: the line's index and the frame time it names.
struct HitchLine {
    int at;
    double ms;
    std::string msText;  // as printed
};
std::map<unsigned long long, HitchLine> HitchLines(const RunResult& r);

}  // namespace hw::e2e
