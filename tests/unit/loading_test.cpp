// Every DLL the mod loads comes from the system folder: a bare name is looked for in the game's
// folder first, where a planted DLL of that name would then run inside the game. Wine's own DLLs
// load such names from their builtin copies, so a scenario under Wine cannot tell; the sources can.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace hw {
namespace {

TEST(Loading, EveryLibraryIsLoadedFromTheSystemFolderOnly) {
    namespace fs = std::filesystem;
    const std::regex load(R"(\bLoadLibrary(W|A|ExW|ExA)?\s*\()");
    const fs::path helper = fs::path(HW_SOURCE_DIR) / "src/platform/system_library_win.cpp";
    int files = 0;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(fs::path(HW_SOURCE_DIR) / "src")) {
        if (!e.is_regular_file() || e.path() == helper) continue;
        std::ifstream in(e.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = text.str();
        ++files;
        EXPECT_FALSE(source.find("LoadLibrary") != std::string::npos && std::regex_search(source, load))
            << e.path().string() << " loads a library itself: use platform::LoadSystemLibrary";
    }
    EXPECT_GT(files, 50);
    std::ifstream in(helper);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("LOAD_LIBRARY_SEARCH_SYSTEM32"), std::string::npos);
}

}  // namespace
}  // namespace hw
