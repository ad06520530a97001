/*
 * Splits a list of variable names, stores them as watch entries and, on each poll, reads the
 * variables and logs first values and changes. An entry starts with a name only; the first poll
 * that gets a console manager looks the variable up and keeps its pointer for later polls.
 */
#include "settings/watch.h"

#include <cmath>

#include "core/log.h"
#include "settings/enforce.h"
#include "settings/settings_state.h"

namespace hw {

void AddWatchedVariable(SettingsState& settings, std::u16string name) {
    WatchedVariable w;
    w.name = std::move(name);
    settings.watchList.push_back(std::move(w));
}

// For example, "a, b,,c" gives a, b and c, while a value of separators alone gives an empty list.
std::vector<std::u16string> SplitWatchNames(std::u16string_view value) {
    std::vector<std::u16string> names;
    std::size_t pos = 0;
    while (pos < value.size()) {
        pos = value.find_first_not_of(u", ", pos);
        if (pos == std::u16string_view::npos) break;
        std::size_t end = value.find_first_of(u", ", pos);
        if (end == std::u16string_view::npos) end = value.size();
        names.emplace_back(value.substr(pos, end - pos));
        pos = end;
    }
    return names;
}

void PollWatchedVariables(SettingsState& settings) {
    if (!settings.engine.usable || settings.watchList.empty()) return;
    ConsoleManager* manager = CurrentConsoleManager(settings.engine);
    if (!manager) return;
    for (WatchedVariable& w : settings.watchList) {
        if (w.gone) continue;
        if (!w.variable) {
            w.variable = FindVariable(manager, w.name.c_str());
            if (!w.variable) {
                // A failed lookup is final: the entry is skipped from now on, so the message
                // appears once.
                w.gone = true;
                LogLineF("watch: %s does not exist", NarrowName(w.name).c_str());
                continue;
            }
        }
        const double v = static_cast<double>(GetFloat(w.variable));
        if (!w.haveValue) {
            w.haveValue = true;
            w.last = v;
            LogLineF("watch: %s = %g", NarrowName(w.name).c_str(), v);
        } else if (std::fabs(v - w.last) > kValueTolerance || std::isnan(v) != std::isnan(w.last)) {
            // A NaN compares with nothing, so a move to or from one is told by itself; without
            // it a first value of nan would silence every later change.
            LogLineF("watch: %s changed %g -> %g", NarrowName(w.name).c_str(), w.last, v);
            // Updated only when a change is logged, so a slow drift of small steps adds up until
            // it passes the tolerance.
            w.last = v;
        }
    }
}

}  // namespace hw
