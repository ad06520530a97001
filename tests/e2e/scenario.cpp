#include "scenario.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace hw::e2e {
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return {};
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        pos = nl + 1;
    }
    return lines;
}

// What was left running when a run had to be stopped: the evidence for a hang that a later run, or
// the next CI log, would otherwise only show as a second failure.
std::string WineProcesses(const fs::path& scratch) {
    const fs::path out = scratch / "processes.out";
    const std::string cmd = "ps -eo pid,ppid,stat,etimes,wchan:24,args | grep -i -e wine -e '\\.exe' -e Xvfb "
                            "| grep -v -e grep -e ' ps ' -e e2e_tests > '" + out.string() + "' 2>&1";
    std::system(cmd.c_str());
    return ReadAll(out);
}

// Ends the prefix's server and everything still attached to it, so that nothing a stopped run
// left behind (a process holding a display lock, a desktop without its X server) reaches the next.
void StopWineServer(const std::string& prefix) {
    const std::string env = "WINEPREFIX='" + prefix + "' ";
    std::system((env + "wineserver -k >/dev/null 2>&1; " + env + "timeout 30 wineserver -w >/dev/null 2>&1").c_str());
}

void EnsureWineEnvironment() {
    if (!std::getenv("WINEPREFIX")) setenv("WINEPREFIX", (WinBuildDir().parent_path() / "wineprefix").c_str(), 1);
    if (!std::getenv("WINEDEBUG")) setenv("WINEDEBUG", "-all", 1);
    if (!std::getenv("WINEDLLOVERRIDES")) setenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d", 1);
}

}  // namespace

fs::path WinBuildDir() { return fs::path(HW_WIN_BUILD_DIR); }

std::vector<std::smatch> RunResult::Matches(const std::string& pattern) const {
    std::regex re(pattern);
    std::vector<std::smatch> out;
    for (const std::string& line : logLines) {
        std::smatch m;
        if (std::regex_match(line, m, re)) out.push_back(m);
    }
    return out;
}

int RunResult::IndexOf(const std::string& pattern) const {
    std::regex re(pattern);
    for (size_t i = 0; i < logLines.size(); ++i)
        if (std::regex_match(logLines[i], re)) return static_cast<int>(i);
    return -1;
}

bool RunResult::GameFinished() const { return gameOut.find("game: done") != std::string::npos; }

Scenario::Scenario(const std::string& name) : dir_(fs::path(HW_E2E_RUN_DIR) / name) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path win = WinBuildDir();
    fs::copy_file(win / "Hitchwarden.dll", dir_ / "Hitchwarden.dll");
    fs::copy_file(win / "tests/e2e/UE4SS.dll", dir_ / "UE4SS.dll");
    fs::copy_file(win / "tests/e2e/game.exe", dir_ / "game.exe");
}

void Scenario::WriteIni(const std::string& text) const { WriteFile("Hitchwarden.ini", text); }

void Scenario::WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream out(dir_ / name, std::ios::binary);
    out << bytes;
}

void Scenario::Remove(const std::string& name) const { fs::remove_all(dir_ / name); }

RunResult Scenario::Run(const std::string& gameArgs, int timeoutSeconds, bool underXvfb) const {
    EnsureWineEnvironment();
    std::string wine = "timeout -k 5 " + std::to_string(timeoutSeconds) + " wine ";
    // A prefix (so a wineserver) of its own under Xvfb: a desktop with a display rewrites the
    // display settings that a headless server hands to every later process.
    const std::string prefix =
        underXvfb ? (WinBuildDir().parent_path() / "wineprefix-xvfb").string() : std::string(std::getenv("WINEPREFIX"));
    if (underXvfb) {
        // Each desktop run starts on a server of its own: the previous desktop's X server is gone.
        StopWineServer(prefix);
        wine = "WINEPREFIX='" + prefix + "' xvfb-run -a " + wine + "explorer /desktop=" + dir_.filename().string() +
               ",1024x768 ";
    }
    std::string cmd = "cd '" + dir_.string() + "' && " + wine + "game.exe " + gameArgs + " > game.out 2>&1";
    int status = std::system(cmd.c_str());
    RunResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.gameOut = ReadAll(dir_ / "game.out");
    // timeout's own codes: the run was stopped (124), or had to be killed (137).
    const bool stopped = r.exitCode == 124 || r.exitCode == 137;
    if (stopped) {
        const std::string left = WineProcesses(dir_);
        r.gameOut += "\nharness: the run was stopped after " + std::to_string(timeoutSeconds) +
                     " s; processes left then:\n" + left;
        // Said even when the test passes: a game that finished but whose run never ended is a hang too.
        std::fprintf(stderr, "harness: %s was stopped after %d s; processes left then:\n%s", dir_.filename().c_str(),
                     timeoutSeconds, left.c_str());
    }
    if (stopped || underXvfb) StopWineServer(prefix);
    r.logBytes = ReadAll(dir_ / "Hitchwarden.log");
    r.logLines = SplitLines(r.logBytes);
    r.csvBytes = ReadAll(dir_ / "frametimes.csv");
    r.csvLines = SplitLines(r.csvBytes);
    return r;
}

std::string RunWindowsTestProgram(const std::string& exeName, int& exitCode) {
    EnsureWineEnvironment();
    const fs::path exe = WinBuildDir() / "tests/win" / exeName;
    const fs::path out = fs::path(HW_E2E_RUN_DIR) / (exe.stem().string() + ".out");
    fs::create_directories(out.parent_path());
    const std::string cmd = "cd '" + exe.parent_path().string() + "' && timeout -k 5 120 wine '" +
                            exe.filename().string() + "' > '" + out.string() + "' 2>&1";
    exitCode = std::system(cmd.c_str());
    return ReadAll(out);
}

double StampSeconds(const std::string& s) {
    return std::stoi(s.substr(0, 2)) * 3600.0 + std::stoi(s.substr(3, 2)) * 60.0 + std::stoi(s.substr(6, 2)) +
           std::stoi(s.substr(9, 3)) / 1000.0;
}

std::vector<HitchReport> HitchReports(const RunResult& r) {
    std::vector<HitchReport> out;
    const std::regex header(
        R"(    where the time went in the (\d+\.\d) ms frame \(sampled after (\d+) ms\)(, frame (\d+))?:)");
    for (size_t i = 0; i < r.logLines.size(); ++i) {
        std::smatch m;
        if (!std::regex_match(r.logLines[i], m, header)) continue;
        HitchReport rep{static_cast<int>(i), std::stod(m[1]), {}, std::stoi(m[2]),
                        m[4].matched ? std::stoull(m[4]) : 0ull, m[1], {}};
        size_t j = i + 1;
        constexpr std::string_view kVerdict = "    verdict: ";
        if (j < r.logLines.size() && r.logLines[j].starts_with(kVerdict))
            rep.verdict = r.logLines[j++].substr(kVerdict.size());
        for (; j < r.logLines.size() && r.logLines[j].rfind("      ", 0) == 0; ++j)
            rep.lines.push_back(r.logLines[j]);
        out.push_back(std::move(rep));
    }
    return out;
}

std::map<unsigned long long, HitchLine> HitchLines(const RunResult& r) {
    std::map<unsigned long long, HitchLine> out;
    const std::regex line(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] HITCH (\d+\.\d) ms \(frame (\d+)\).*)");
    for (size_t i = 0; i < r.logLines.size(); ++i) {
        std::smatch m;
        if (std::regex_match(r.logLines[i], m, line))
            out[std::stoull(m[2])] = {static_cast<int>(i), std::stod(m[1]), m[1]};
    }
    return out;
}

std::map<unsigned long long, std::string> NoReportLines(const RunResult& r) {
    std::map<unsigned long long, std::string> out;
    const std::regex line(R"(    no report for frame (\d+): (.+))");
    for (const std::string& l : r.logLines) {
        std::smatch m;
        if (std::regex_match(l, m, line)) out[std::stoull(m[1])] = m[2];
    }
    return out;
}

}  // namespace hw::e2e
