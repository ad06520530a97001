// The files a run leaves and the files it loads: a log or CSV held open by another program, a
// version.dll planted in the game's folder, a game installed deeper than 259 characters, and a
// hitch line on disk while the game runs on.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "scenario.h"

namespace hw::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStamp = R"(\[(\d\d:\d\d:\d\d\.\d\d\d)\] )";
constexpr const char* kCsvHeader = "frame,wall_seconds_of_day,frame_ms\r\n";

bool GameSaid(const RunResult& r, const std::string& text) {
    return r.gameOut.find(text) != std::string::npos;
}

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The files of the folder whose names match the pattern.
std::vector<std::string> FilesMatching(const fs::path& dir, const std::string& pattern) {
    std::vector<std::string> names;
    const std::regex re(pattern);
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
        if (std::regex_match(e.path().filename().string(), re)) names.push_back(e.path().filename().string());
    return names;
}

// The report tool started in the game's folder with no arguments, as a double-click starts it there.
std::string RunReportToolThere(const Scenario& s, int& status) {
    fs::copy_file(WinBuildDir() / "hitchwarden-report.exe", s.dir() / "hitchwarden-report.exe",
                  fs::copy_options::overwrite_existing);
    const std::string cmd = "cd '" + s.dir().string() +
                            "' && timeout -k 5 120 wine hitchwarden-report.exe < /dev/null > report.out 2>&1";
    const int raw = std::system(cmd.c_str());
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return ReadWhole(s.dir() / "report.out");
}

// This run's frame times in the stamped CSV: a row for every hitch the log names, with its time.
void ExpectRowsForTheHitches(const std::vector<std::string>& csv, const std::vector<std::string>& log) {
    ASSERT_GT(csv.size(), 60u);
    EXPECT_EQ(csv[0] + "\r\n", kCsvHeader);
    const std::regex hitch(std::string(kStamp) + R"(HITCH (\d+\.\d) ms \(frame (\d+)\).*)");
    int hitches = 0;
    for (const std::string& line : log) {
        std::smatch m;
        if (!std::regex_match(line, m, hitch)) continue;
        ++hitches;
        const std::string prefix = m[3].str() + ",";
        bool found = false;
        for (const std::string& row : csv)
            if (row.rfind(prefix, 0) == 0) {
                found = true;
                EXPECT_NEAR(std::stod(row.substr(row.rfind(',') + 1)), std::stod(m[2]), 0.051) << row;
            }
        EXPECT_TRUE(found) << "no row for " << line;
    }
    EXPECT_GE(hitches, 1);
}

// A spreadsheet shows last run's frametimes.csv (shared for reading only) while the game starts:
// that file stays as it was, this run's frame times go to a stamped CSV that one line names, and
// the report tool started there takes this run's CSV with this run's log.
TEST(FilesScenario, AHeldCsvKeepsThisRunUnderAStampedName) {
    Scenario s("files_csv_held");
    s.WriteIni("[General]\nFrameTimeCsv=1\n");
    const std::string lastRunCsv = std::string(kCsvHeader) + "1,36000.000,16.000\r\n2,36000.016,16.000\r\n";
    s.WriteFile("frametimes.csv", lastRunCsv);
    s.WriteFile("Hitchwarden.log", "[10:00:00.000] LAST RUN\r\n");
    RunResult r = s.Run("--seconds 3 --long 60:90 --hold-file frametimes.csv r");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    ASSERT_TRUE(GameSaid(r, "game: another process holds frametimes.csv for reading (share r): ready"))
        << r.gameOut;
    EXPECT_TRUE(GameSaid(r, "game: holder process ended with 0")) << r.gameOut;

    EXPECT_EQ(r.csvBytes, lastRunCsv);
    EXPECT_EQ(ReadWhole(s.dir() / "Hitchwarden.previous.log"), "[10:00:00.000] LAST RUN\r\n");
    const auto told =
        r.Matches(std::string(kStamp) +
                  R"(frametimes\.csv could not be opened \(error 32, held open by another program\): )"
                  R"(this run's frame times are in (frametimes\.\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.csv); )"
                  R"(frametimes\.csv is left as it was)");
    ASSERT_EQ(told.size(), 1u) << r.logBytes;
    EXPECT_EQ(r.IndexOf(".*could not be renamed.*"), -1) << r.logBytes;
    const std::string stamped = told[0][2];
    EXPECT_EQ(FilesMatching(s.dir(), R"(frametimes\..*\.csv)"), std::vector<std::string>{stamped});
    ExpectRowsForTheHitches(Lines(ReadWhole(s.dir() / stamped)), r.logLines);

    int status = -1;
    const std::string out = RunReportToolThere(s, status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("hitchwarden-report: found "), std::string::npos) << out;
    EXPECT_NE(out.find(stamped + "\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find(std::to_string(HitchLines(r).size()) + " hitch line(s) in "), std::string::npos)
        << out;
    EXPECT_NE(out.find("\\Hitchwarden.log (found next to the CSV)"), std::string::npos) << out;
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;
}

// The log itself held open (a viewer that shares it for reading only): this run's log and CSV go to
// stamped names of one stamp, the held log and last run's CSV stay together as they were, and the
// report tool pairs the stamped two.
TEST(FilesScenario, AHeldLogKeepsThisRunUnderAStampedName) {
    Scenario s("files_log_held");
    s.WriteIni("[General]\nFrameTimeCsv=1\n");
    const std::string lastRunCsv = std::string(kCsvHeader) + "1,36000.000,16.000\r\n";
    s.WriteFile("frametimes.csv", lastRunCsv);
    s.WriteFile("Hitchwarden.log", "[10:00:00.000] LAST RUN\r\n");
    RunResult r = s.Run("--seconds 3 --long 60:90 --hold-log r");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    ASSERT_TRUE(GameSaid(r, "game: another process holds Hitchwarden.log for reading (share r): ready"))
        << r.gameOut;
    EXPECT_EQ(r.logBytes, "[10:00:00.000] LAST RUN\r\n");
    EXPECT_EQ(r.csvBytes, lastRunCsv);
    EXPECT_FALSE(fs::exists(s.dir() / "Hitchwarden.previous.log"));
    EXPECT_FALSE(fs::exists(s.dir() / "frametimes.previous.csv"));

    const auto logs = FilesMatching(s.dir(), R"(Hitchwarden\.\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)");
    ASSERT_EQ(logs.size(), 1u);
    const std::string stamp = logs[0].substr(12, 19);
    const std::vector<std::string> log = Lines(ReadWhole(s.dir() / logs[0]));
    ASSERT_GE(log.size(), 3u);
    EXPECT_TRUE(
        std::regex_match(log[0], std::regex(std::string(kStamp) + "Hitchwarden .* native part starting .*")));
    int logLine = -1, csvLine = -1;
    for (int i = 0; i < static_cast<int>(log.size()); ++i) {
        if (log[i].find(
                "] Hitchwarden.log could not be opened (error 32, held open by another program): this run's "
                "log is Hitchwarden." +
                stamp + ".log; Hitchwarden.log is left as it was") != std::string::npos)
            logLine = i;
        if (log[i].find(
                "] frametimes.csv is left with Hitchwarden.log, which could not be opened: this run's "
                "frame times are in frametimes." +
                stamp + ".csv") != std::string::npos)
            csvLine = i;
    }
    EXPECT_GT(logLine, 0) << ReadWhole(s.dir() / logs[0]);
    EXPECT_EQ(csvLine, logLine + 1) << ReadWhole(s.dir() / logs[0]);
    ExpectRowsForTheHitches(Lines(ReadWhole(s.dir() / ("frametimes." + stamp + ".csv"))), log);

    int status = -1;
    const std::string out = RunReportToolThere(s, status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("frametimes." + stamp + ".csv\r\n"), std::string::npos) << out;
    size_t hitches = 0;
    for (const std::string& line : log) hitches += line.find("] HITCH ") != std::string::npos;
    EXPECT_NE(out.find(std::to_string(hitches) + " hitch line(s) in "), std::string::npos) << out;
    EXPECT_NE(out.find("\\Hitchwarden." + stamp + ".log (found next to the CSV)"), std::string::npos) << out;
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;
}

// A version.dll in the game's folder is not the system's: the mod reads the game's file version
// from the system folder's, and the planted one never loads.
TEST(FilesScenario, APlantedVersionDllIsNotLoaded) {
    Scenario s("files_planted_dll");
    fs::copy_file(WinBuildDir() / "tests/e2e/planted/version.dll", s.dir() / "version.dll");
    RunResult r = s.Run("--seconds 1");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    EXPECT_FALSE(fs::exists(s.dir() / "planted_version_loaded.txt")) << r.gameOut;
    EXPECT_FALSE(GameSaid(r, "planted version.dll loaded")) << r.gameOut;
    EXPECT_EQ(
        r.IndexOf(std::string(kStamp) + R"(context: game game\.exe, (version [\d.]+|no file version), .*)"),
        1)
        << r.logBytes;
}

// Installed deeper than 259 characters: the settings file is read (its HitchMs, its CSV switch and
// the check of its keys) and the log and CSV are where they belong.
TEST(FilesScenario, ALongInstallPathFindsItsSettingsAndWritesItsLog) {
    const std::string part(60, 'p');
    Scenario s("files_long_path/" + part + "1/" + part + "2/" + part + "3/" + part + "4");
    // As Wine names the folder: Z: is the root of the file system.
    std::string windowsPath = "Z:" + s.dir().string();
    for (char& c : windowsPath)
        if (c == '/') c = '\\';
    ASSERT_GT(windowsPath.size() + std::string("\\Hitchwarden.ini").size(), 259u) << windowsPath;
    s.WriteIni("[General]\nFrameTimeCsv=1\nHitchMs=25\nHitchSamplr=1\n");
    RunResult r = s.Run("--seconds 3 --long 60:32,90:32,120:32");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    EXPECT_TRUE(GameSaid(r, "game: Hitchwarden.dll loaded")) << r.gameOut;
    EXPECT_EQ(r.IndexOf(std::string(kStamp) + R"(Hitchwarden .* native part starting .*)"), 0) << r.logBytes;
    EXPECT_EQ(r.Matches(std::string(kStamp) +
                        R"(settings file: \[General\] HitchSamplr is not a key of \[General\]: ignored)")
                  .size(),
              1u)
        << r.logBytes;
    // The file's HitchMs=25: every frame of 25 ms or more has its hitch line, and only those (frames
    // of 32 ms are forced; a loaded machine adds its own).
    ASSERT_GT(r.csvLines.size(), 60u) << r.gameOut;
    EXPECT_EQ(r.csvLines[0] + "\r\n", kCsvHeader);
    const auto hitches = HitchLines(r);
    int below40 = 0;
    for (size_t i = 1; i < r.csvLines.size(); ++i) {
        const unsigned long long frame = std::stoull(r.csvLines[i]);
        const double ms = std::stod(r.csvLines[i].substr(r.csvLines[i].rfind(',') + 1));
        if (ms >= 25.001 || ms < 24.999) {
            EXPECT_EQ(hitches.count(frame) == 1, ms >= 25.001) << r.csvLines[i] << "\n" << r.logBytes;
        }
        below40 += hitches.count(frame) && ms < 40.0;
    }
    EXPECT_GE(below40, 1) << r.logBytes;
}

// A player's log viewer reads the log while the game runs on: every hitch line is on disk a moment
// after its frame, long before the once-a-second write of everything else. Busy threads beside
// the game, as a game keeps every core busy.
TEST(FilesScenario, AHitchLineIsOnDiskWhileTheGameRunsOn) {
    Scenario s("files_hitch_on_disk");
    RunResult r =
        s.Run("--seconds 8 --busy-threads 3 --long 40:90,100:90,160:90,220:90 --watch-hitch-lines 4");
    ASSERT_TRUE(r.GameFinished()) << r.gameOut;
    // As many as the game made in its time (a loaded machine makes fewer frames), at least two.
    const std::regex made(R"(game: long frame \d+ of 90\.0 ms)");
    const auto longFrames =
        std::distance(std::sregex_iterator(r.gameOut.begin(), r.gameOut.end(), made), std::sregex_iterator());
    ASSERT_GE(longFrames, 2) << r.gameOut;
    // The once-a-second write would leave a line up to a second behind its frame; the watcher
    // tells the earliest time it could have got there (a read before it missed it).
    const std::regex seen(
        R"(game: hitch line of frame \d+ on disk between (\d+) and \d+ ms after its frame ended)");
    int lines = 0;
    for (auto it = std::sregex_iterator(r.gameOut.begin(), r.gameOut.end(), seen);
         it != std::sregex_iterator(); ++it) {
        ++lines;
        EXPECT_LT(std::stoi((*it)[1]), 300) << (*it)[0];
    }
    EXPECT_EQ(lines, longFrames) << r.gameOut;
    EXPECT_EQ(r.gameOut.find("not on disk"), std::string::npos) << r.gameOut;
    EXPECT_GE(static_cast<long>(HitchLines(r).size()), longFrames) << r.logBytes;
}

}  // namespace
}  // namespace hw::e2e
