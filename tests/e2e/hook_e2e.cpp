// The hook engine inside a real Windows process: runs tests/win/hook_tests_win.exe under Wine and
// reads its PASS/FAIL lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "scenario.h"

namespace hw::e2e {
namespace {

namespace fs = std::filesystem;

// One run serves the whole test: the program's text comes back as the return value and its exit
// code through the reference, so both describe the same process.
std::string RunHookTests(int& exitCode) { return RunWindowsTestProgram("hook_tests_win.exe", exitCode); }

TEST(HookEngine, HooksRealAndAwkwardFunctionsUnderWine) {
    // Only 0 is accepted below, so starting from -1 makes the test fail if the run never stores an
    // exit code.
    int exitCode = -1;
    const std::string out = RunHookTests(exitCode);
    EXPECT_EQ(exitCode, 0) << out;
    // The search is case-sensitive and includes the blank, so it finds result lines that begin
    // with the word in capitals and not the lower-case "failed" of the summary.
    EXPECT_EQ(out.find("FAIL "), std::string::npos) << out;
    // This line also catches a program that ended before its summary. The comma and blank before
    // the 0 matter: "12 passed, 10 failed" does not contain this text, while a bare search for "0
    // failed" would accept it.
    EXPECT_NE(out.find(" passed, 0 failed"), std::string::npos) << out;
    // Each behaviour must have been exercised, not skipped.
    for (const char* line : {
             "PASS each status's text is its name",
             "PASS create before initialize",
             "PASS create on data",
             "PASS rip-relative load(5) through the trampoline",
             "PASS short jcc(-4) through the detour",
             "PASS call first(100) through the trampoline",
             "PASS shorter than the patch(41) through the detour",
             "PASS jump back into the patch refused",
             "PASS jump back into the patch from past 256 bytes refused",
             "PASS page-crossing patch: both reach their detours",
             "PASS page-crossing patch: first page's protection as before",
             "PASS page-crossing patch: second page's protection as before",
             "PASS table full: refused as MH_ERROR_TOO_MANY_HOOKS",
             "PASS exports of user32.dll:",
             "PASS exports of setupapi.dll:",
             "PASS slot below the image",
             "PASS slot inside the image only",
             "PASS EnumDisplaySettingsW: 5-byte patch to a relay within 2 GB",
             "PASS EnumDisplaySettingsW through the detour",
             "PASS EnumDisplaySettingsW through the trampoline",
             "PASS SetupDiGetClassDevsW through the detour",
             "PASS SetupDiGetClassDevsW through the trampoline",
             "PASS spinning thread moved into the trampoline",
             "PASS threads calling while enabled, round 5",
             "PASS threads calling while enabled, round 8, threads starting and ending",
         })
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

}  // namespace
}  // namespace hw::e2e
