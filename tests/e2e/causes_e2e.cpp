// Hitch causes as an Unreal game makes them (tests/e2e/game/causes_module.cpp), each in a frame of
// its own on a machine loaded by busy threads that the game starts beside its engine threads: the
// verdict line of that frame's report must name the thread that held it and where (its function,
// or the read, driver wait or display calls it was in), as the game's own record says.
//
// HW_CAUSE_RUNS=N runs each cause N times (default 1); each cause prints one line
// "cause <name>: right R of N, samples per report S" for the table of how often the verdict is right.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "scenario.h"

namespace hw::e2e {
namespace {

namespace fs = std::filesystem;

// How the verdict names the thread that held the frame, and what it says where when the holder was
// not busy in code of its own (a read, a driver's wait, display calls).
struct CauseCase {
    const char* name;
    double ms;
    const char* holderInVerdict;  // regex searched in the verdict's text
    const char* waitInVerdict;    // regex searched in the verdict's text; nullptr: the holder's function
};

const CauseCase kCauses[] = {
    {"spin", 400, R"(game thread busy)", nullptr},
    {"clock", 400, R"(game thread busy)", nullptr},
    {"heap", 400, R"(game thread busy)", nullptr},
    {"render", 400, R"(render thread)", nullptr},
    {"rhi", 400, R"(RHI thread)", nullptr},
    {"taskgraph", 400, R"("TaskGraphThreadNP 0")", nullptr},
    {"join", 400, R"("StartupWorker 1")", nullptr},
    {"fileread", 400, R"("FAsyncLoadingThread")", R"(ReadFile|file read)"},
    {"lock", 400, R"("Foreground Worker #0")", nullptr},
    {"gpu", 400, R"(every engine thread waiting.*RHI thread)", R"(gpudriver_standin\.dll\+0x[0-9a-f]+)"},
    {"display", 400, R"(game thread)", R"(SetupDi\w+|EnumDisplay\w+|display call)"},
};

void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }

constexpr unsigned long long kCauseFrame = 150;  // past the sampler's first thread search and list
constexpr int kBusyThreads = 2;

int CauseRuns() {
    const char* runs = std::getenv("HW_CAUSE_RUNS");
    const int n = runs ? std::atoi(runs) : 1;
    return n > 0 ? n : 1;
}

// The report of one frame: its heading's line, its frame time, and its indented lines.
struct FrameReport {
    int at = -1;
    double ms = 0.0;
    std::vector<std::string> lines;
};

// The report headed with the frame's number, or, in a log whose headings carry none, the first
// report after the frame's HITCH line.
FrameReport ReportOfFrame(const RunResult& r, unsigned long long frame) {
    const std::regex heading(
        R"(    where the time went in the (\d+\.\d) ms frame \(sampled after \d+ ms\)(?:, frame (\d+))?:)");
    const auto hitches = HitchLines(r);
    const auto hitch = hitches.find(frame);
    FrameReport found;
    for (size_t i = 0; i < r.logLines.size(); ++i) {
        std::smatch m;
        if (!std::regex_match(r.logLines[i], m, heading)) continue;
        const bool numbered = m[2].matched;
        if (numbered ? std::stoull(m[2]) != frame
                     : (hitch == hitches.end() || static_cast<int>(i) < hitch->second.at || found.at >= 0))
            continue;
        found = {static_cast<int>(i), std::stod(m[1]), {}};
        for (size_t j = i + 1; j < r.logLines.size() && r.logLines[j].rfind("    ", 0) == 0 &&
                               !std::regex_match(r.logLines[j], heading);
             ++j)
            found.lines.push_back(r.logLines[j]);
        if (numbered) break;
    }
    return found;
}

// The game's record of the cause: which thread held the frame, and where.
struct CauseRecord {
    bool found = false;
    double ms = 0.0;
    std::string holder;  // thread name, or "game thread"
    std::string where;   // the rest of the record
    std::string code;    // "module+0xoffset" of the holding function, empty where there is none
};

CauseRecord RecordOf(const RunResult& r, const std::string& name) {
    std::smatch m;
    CauseRecord rec;
    const std::regex line("game: cause " + name + R"re( frame \d+ of (\d+\.\d) ms held by "([^"]+)" in ([^\r\n]*))re");
    if (!std::regex_search(r.gameOut, m, line)) return rec;
    rec = {true, std::stod(m[1]), m[2], m[3], ""};
    std::smatch code;
    if (std::regex_search(rec.where, code, std::regex(R"((\S+\+0x[0-9a-f]+) \(\w+\))"))) rec.code = code[1];
    return rec;
}

// The section lines of a thread in a report: a tracked thread's label line and its self and
// inclusive lines, or an other thread's busy line.
std::vector<std::string> SectionOf(const FrameReport& rep, const std::string& holder) {
    std::string label = holder;
    if (holder == "RenderThread 1") label = "render thread";
    if (holder == "RHIThread") label = "RHI thread";
    std::vector<std::string> out;
    for (size_t i = 0; i < rep.lines.size(); ++i) {
        const std::string& l = rep.lines[i];
        const bool tracked = l.rfind("      " + label + ", ", 0) == 0 || l.rfind("      " + label + " (", 0) == 0;
        if (tracked)
            for (size_t j = i; j < rep.lines.size() && j < i + 3; ++j) out.push_back(rep.lines[j]);
        if (l.rfind("        " + label + ": busy in ", 0) == 0) out.push_back(l);
    }
    return out;
}

struct RunVerdict {
    bool right = false;
    int samples = 0;  // the game thread's in the report
    std::string why;
    bool tooFew = false;  // the verdict said it had too few samples to say
};

RunVerdict Judge(const CauseCase& c, const RunResult& r) {
    RunVerdict v;
    const CauseRecord rec = RecordOf(r, c.name);
    if (!rec.found) return {false, 0, "the game printed no record of the cause"};
    if (HitchLines(r).count(kCauseFrame) == 0) return {false, 0, "no HITCH line for the cause's frame"};
    const FrameReport rep = ReportOfFrame(r, kCauseFrame);
    if (rep.at < 0) return {false, 0, "no report for the cause's frame"};
    std::smatch m;
    for (const std::string& l : rep.lines)
        if (std::regex_match(l, m, std::regex(R"(      game thread, (\d+) samples)"))) v.samples = std::stoi(m[1]);
    std::string verdict;
    for (const std::string& l : rep.lines)
        if (l.rfind("    verdict: ", 0) == 0) verdict = l.substr(13);
    if (!verdict.empty()) {
        const std::string where = c.waitInVerdict ? c.waitInVerdict : rec.code;
        const bool holderNamed = std::regex_search(verdict, std::regex(c.holderInVerdict));
        const bool whereNamed = c.waitInVerdict ? std::regex_search(verdict, std::regex(where))
                                                : !where.empty() && verdict.find(where) != std::string::npos;
        v.right = holderNamed && whereNamed;
        v.tooFew = verdict.rfind("too few samples", 0) == 0;
        v.why = "verdict: " + verdict + " (wanted " + c.holderInVerdict + " and " + (where.empty() ? "?" : where) +
                "; the game says " + rec.holder + " in " + rec.where + ")";
        return v;
    }
    // Every report carries a verdict; without one, say at least whether the holder's own section
    // showed where the time went.
    const std::string where = c.waitInVerdict ? c.waitInVerdict : rec.code;
    bool inSection = false;
    for (const std::string& l : SectionOf(rep, rec.holder))
        inSection = inSection || (c.waitInVerdict ? std::regex_search(l, std::regex(where))
                                                  : !where.empty() && l.find(" " + where + " ") != std::string::npos);
    v.right = false;
    v.why = "no verdict line; " + std::string(inSection ? "" : "not ") + "found " + where + " in the section of " +
            rec.holder + " (the game says " + rec.where + ")";
    return v;
}

class CauseScenario : public ::testing::TestWithParam<CauseCase> {};

TEST_P(CauseScenario, TheReportNamesTheThreadThatHeldTheFrameAndWhere) {
    const CauseCase& c = GetParam();
    const int runs = CauseRuns();
    int right = 0, tooFew = 0, samples = 0, reports = 0;
    for (int run = 0; run < runs; ++run) {
        Scenario s(std::string("cause_") + c.name + (runs > 1 ? "_" + std::to_string(run) : ""));
        fs::copy_file(WinBuildDir() / "tests/e2e/gpudriver_standin.dll", s.dir() / "gpudriver_standin.dll");
        s.WriteIni("[General]\nHitchSampler=1\nHitchMs=40\nSampleAfterMs=20\n");
        char args[160];
        std::snprintf(args, sizeof args,
                      "--seconds 10 --wait-registration-ms 60000 --load-threads %d --cause %s:%llu:%.0f", kBusyThreads,
                      c.name, kCauseFrame, c.ms);
        const RunResult r = s.Run(args, 180);
        ASSERT_TRUE(r.GameFinished()) << r.gameOut;
        const RunVerdict v = Judge(c, r);
        right += v.right ? 1 : 0;
        tooFew += v.tooFew ? 1 : 0;
        if (v.samples > 0) {
            samples += v.samples;
            ++reports;
        }
        EXPECT_TRUE(v.right) << c.name << " run " << run << ": " << v.why;
        std::printf("cause %s run %d: %s: %s\n", c.name, run, v.right ? "right" : "WRONG", v.why.c_str());
    }
    std::printf("cause %s: right %d of %d, samples per report %d (too few samples to say: %d, wrong: %d)\n", c.name,
                right, runs, reports > 0 ? samples / reports : 0, tooFew, runs - right - tooFew);
    std::fflush(stdout);
}

INSTANTIATE_TEST_SUITE_P(Causes, CauseScenario, ::testing::ValuesIn(kCauses),
                         [](const ::testing::TestParamInfo<CauseCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace hw::e2e
