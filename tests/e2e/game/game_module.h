#pragma once
// Pieces of the stand-in game that scenarios switch on (an engine with console variables, named
// threads, display callers, ...). Each lives in its own file in this folder and registers itself
// with a static GameModule; game_main.cpp calls every registered module at the points below.
#include <map>
#include <string>
#include <vector>

namespace game {

struct GameModule {
    const char* name;
    // Offered every command-line argument; returns how many it consumed (0: not its own).
    int (*parseArg)(const std::vector<std::string>& args, size_t index);
    // Before Hitchwarden.dll is loaded (create threads, engine objects, ...).
    void (*beforeModLoad)();
    // After the mod's tick callback is registered (or the wait for it ended), before the loop.
    void (*beforeLoop)();
    // Once per frame on the game thread, after the host's tick callbacks ran. call: how many
    // times the callbacks have run so far (with --no-mod, the frames so far).
    void (*perFrame)(unsigned long long call);
    // At the end, before "game: done": print the module's own record on stdout.
    void (*report)();
};

// Adds a module; call from a static object's constructor.
bool RegisterModule(const GameModule& module);

// "F:MS[,F:MS...]": frame number -> milliseconds, as the long-frame options take them.
std::map<unsigned long long, double> ParseFrameList(const std::string& list);

// The game's frame-loop helpers, for modules.
double NowMs();
// The frame loop's progress, readable from any thread: the callback calls so far and when the
// frame of the latest call began (as NowMs), published before any module's per-frame hook runs.
void CurrentFrame(unsigned long long* call, double* startMs);
void PrintLine(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

}  // namespace game
