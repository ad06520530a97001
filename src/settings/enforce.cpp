/*
 * Keeps planned values in force by comparing and rewriting them pass after pass.
 * EnforceSettingsPlan fetches the manager and hands each unfinished entry to Enforce, which finds
 * the variable, reads it, and then waits for the game, leaves the value or writes the target. What
 * was found, logged and counted stays in the entry between passes, which is how messages are not
 * repeated on each pass and how frequent changes are noticed.
 */
#include "settings/enforce.h"

#include <cmath>
#include <cstdint>

#include "core/log.h"
#include "core/perf_clock.h"
#include "settings/settings_state.h"

namespace hw {
namespace {

constexpr int32_t kGiveUpLimit = 20;       // the 21st write within one window gives up
constexpr uint64_t kGiveUpWindowSeconds = 60;

// With raiseOnly a target of 100 differs from 50 but not from 150, so higher values are left
// alone.
bool Differs(const PlannedSetting& s, double v) {
    // Written so that a NaN never differs.
    if (s.raiseOnly) return s.target > v + kValueTolerance;
    return std::fabs(v - s.target) > kValueTolerance;
}

double ReadValue(const PlannedSetting& s) {
    return s.isFloat ? static_cast<double>(GetFloat(s.variable)) : static_cast<double>(GetInt(s.variable));
}

void WriteTarget(const EngineEntryPoints& engine, const PlannedSetting& s) {
    if (s.isFloat) {
        SetFloatValue(engine, s.variable, static_cast<float>(s.target));
        return;
    }
    // Halves away from zero; clamped first, since a value beyond 32 bits has no integer to round to
    // (lround's result would be unspecified, and long is 32 bits on Windows).
    const double clamped = std::fmin(std::fmax(s.target, static_cast<double>(INT32_MIN)), static_cast<double>(INT32_MAX));
    SetIntValue(engine, s.variable, static_cast<int32_t>(std::lround(clamped)));
}

void Enforce(const EngineEntryPoints& engine, PlannedSetting& s, ConsoleManager* manager, uint64_t now) {
    if (!s.variable) {
        // The pointer is kept in the entry, so later passes skip the search by name. A name that
        // is not found finishes the entry for good.
        s.variable = FindVariable(manager, s.name.c_str());
        if (!s.variable) {
            LogLineF("settings: %s does not exist in this build, skipped", NarrowName(s.name).c_str());
            s.done = true;
            return;
        }
    }
    const double current = ReadValue(s);

    // Nothing is written until the value has matched once. Setting reported at that moment makes
    // any later write count as a put-back.
    if (s.waitForGame && !s.adopted) {
        if (Differs(s, current)) {
            if (!s.announced) {
                s.announced = true;
                LogLineF("settings: %s is %g; kept at %g once the game sets it there itself (%s)",
                         NarrowName(s.name).c_str(), current, s.target, s.reason.c_str());
            }
        } else {
            s.adopted = true;
            s.reported = true;
            LogLineF("settings: the game set %s to %g, kept there from now on (%s)", NarrowName(s.name).c_str(), current,
                     s.reason.c_str());
        }
        return;
    }

    if (!Differs(s, current)) {
        if (!s.reported) {
            s.reported = true;
            LogLineF("settings: %s already %g (target %g), left as is", NarrowName(s.name).c_str(), current, s.target);
        }
        return;
    }

    WriteTarget(engine, s);
    // The setters return nothing, so the value is read back to log what the engine really holds.
    const double after = ReadValue(s);
    if (s.reported) {
        ++s.putBackCount;
        LogLineF("settings: game set %s to %g, put back %g (%d times)", NarrowName(s.name).c_str(), current, after,
                 s.putBackCount);
    } else {
        s.reported = true;
        LogLineF("settings: %s %g -> %g (%s)%s", NarrowName(s.name).c_str(), current, after, s.reason.c_str(),
                 Differs(s, after) ? "  NOT APPLIED" : "");
    }

    // The window starts at a write and does not slide. Writes every 5 seconds reach 13 by second
    // 60, and the one at 65 starts a new count; writes every 2 seconds reach the 21st at second
    // 40.
    if (now - s.windowStart > kGiveUpWindowSeconds * PerfClock::Frequency()) {
        s.windowStart = now;
        s.windowCount = 0;
    }
    // The write that passes the limit has already been made, so the entry ends just after one last
    // attempt.
    if (++s.windowCount > kGiveUpLimit) {
        s.done = true;
        LogLineF("settings: the game keeps changing %s, no longer enforced", NarrowName(s.name).c_str());
    }
}

}  // namespace

std::string NarrowName(std::u16string_view name) {
    std::string out(name.size(), '?');
    for (std::size_t i = 0; i < name.size(); ++i)
        if (name[i] < 128) out[i] = static_cast<char>(name[i]);
    return out;
}

void EnforceSettingsPlan(SettingsState& settings) {
    const EngineEntryPoints& engine = settings.engine;
    if (!engine.usable || settings.plan.empty()) return;
    // Fetched anew on each pass. While it is null no entry is marked, so a later pass can still
    // apply the plan.
    ConsoleManager* manager = CurrentConsoleManager(engine);
    if (!manager) return;
    const uint64_t now = PerfClock::Now();
    for (PlannedSetting& s : settings.plan)
        if (!s.done) Enforce(engine, s, manager, now);
}

}  // namespace hw
