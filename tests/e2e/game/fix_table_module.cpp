// --print-default-fixes: the console variables that the mod's fixes on by default set to a fixed
// target, read from the mod's own schema, one line each ("SECTION KEY NAME TARGET WAITS", WAITS 1
// when the fix writes only after the game has set the target itself); then the game ends. The demo
// gives its engine these variables, so that it never keeps a copy of the names.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "game_module.h"
#include "platform/text.h"
#include "settings/settings_schema.h"

namespace {

void PrintDefaultFixes() {
    for (const hw::SchemaRow& row : hw::SettingsSchema()) {
        if (row.rule.defaultValue == 0) continue;
        for (const hw::FixWrite& w : row.Writes()) {
            if (w.targetForVram) continue;  // sized by the player's video memory, not a fixed value
            std::printf("%s %s %s %d %d\n", hw::Utf16ToUtf8(row.rule.section).c_str(),
                        hw::Utf16ToUtf8(row.rule.key).c_str(), hw::Utf16ToUtf8(w.name).c_str(), w.target,
                        w.waitForGame ? 1 : 0);
        }
    }
    std::fflush(stdout);
}

int ParseArg(const std::vector<std::string>& args, size_t i) {
    if (args[i] != "--print-default-fixes") return 0;
    PrintDefaultFixes();
    std::exit(0);
}

const bool registered = game::RegisterModule({"fix table", &ParseArg, nullptr, nullptr, nullptr, nullptr});

}  // namespace
