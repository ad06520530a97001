/*
 * Builds the table of setting rows at compile time and hands it out in two views, whole rows and
 * pointers to their rules. Both views refer to the same static table, so they share its order.
 * Memory-sized writes hold function pointers that lead back to PoolTargetsForVram, where a zero
 * means no entry is planned.
 */
#include "settings/settings_schema.h"

namespace hw {
namespace {

// Picks one field of the pair, because FixWrite::targetForVram is a plain function pointer
// returning a single int.
int StreamingPoolForVram(int vramGb) {
    return PoolTargetsForVram(vramGb).streamingPoolSize;
}
int RenderTargetPoolForVram(int vramGb) {
    return PoolTargetsForVram(vramGb).renderTargetPoolMin;
}

// File order, which is also the order of the plan's fix entries and of the checker's sections.
constexpr SchemaRow kSchema[] = {
    SwitchRow(u"General", u"Enabled", 1, &ConfigValues::enabled),
    SwitchRow(u"General", u"FrameTimeCsv", 0, &ConfigValues::frameTimeCsv),
    SwitchRow(u"General", u"HitchSampler", 0, &ConfigValues::hitchSampler),
    NumberRow(u"General", u"HitchMs", 40, 10, &ConfigValues::hitchMs),
    NumberRow(u"General", u"SampleAfterMs", 20, 5, &ConfigValues::sampleAfterMs),
    NumberRow(u"General", u"SummarySeconds", 30, 5, &ConfigValues::summarySeconds),
    NumberRow(u"General", u"FreezeReportSeconds", 5, 2, &ConfigValues::freezeReportSeconds, true),
    TextRow(u"General", u"WatchCVars", &Configuration::watchCVars, kWatchCVarsChars),

    FixSwitchRow(u"Fixes", u"DisplayModeCache", 1, &ConfigValues::displayModeCache),
    FixRow(
        u"Fixes", u"RayTracingStutterFix", 1,
        {Set(u"r.RayTracing.NonBlockingPipelineCreation", 1, "ray tracing pipeline builds in the background"),
         Set(u"r.RayTracing.NonBlockingPipelineCreation.AcceptMissSuperset", 1,
             "use the current ray tracing pipeline while a new one builds")}),
    FixRow(u"Fixes", u"FrameGenToggleFix", 1,
           {Set(u"r.Streamline.DLSSG.RetainResourcesWhenOff", 1,
                "keep frame generation resources while the game turns it off")}),
    FixRow(u"Fixes", u"ReflexAlwaysOn", 1,
           {SetAfterGame(u"t.Streamline.Reflex.Enable", 1,
                         "NVIDIA Reflex stays on when frame generation is off"),
            SetAfterGame(u"t.Streamline.Reflex.Mode", 1, "Reflex low latency mode")}),
    FixRow(u"Fixes", u"UIGarbageCollectionFix", 1,
           {Set(u"QVL.JS.GCOnUIClose", 1, "incremental instead of full JavaScript GC when a menu closes"),
            Set(u"QVL.JS.FullGCOnLoadingAxis", 2,
                "JavaScript GC only when a loading screen lifts, not when an autosave starts")}),
    FixRow(u"Fixes", u"StreamingPools", 0,
           {RaiseToVramSize(u"r.Streaming.PoolSize", StreamingPoolForVram, "texture pool sized to VRAM")}),
    FixRow(
        u"Fixes", u"RenderTargetPool", 0,
        {RaiseToVramSize(u"r.RenderTargetPoolMin", RenderTargetPoolForVram, "keep unused render targets")}),

    FixRow(u"Experimental", u"NoGCAfterStreamOut", 0,
           {Set(u"s.ForceGCAfterLevelStreamedOut", 0, "no full GC after every streamed-out cell")}),

    LinesRow(u"CVars", &Configuration::cvarsSection, kCVarsSectionChars),
};

// Each kind has its destination, so the reader never writes through a null member pointer.
constexpr bool EveryRowHasItsDestination() {
    for (const SchemaRow& row : kSchema) {
        const SettingRule& r = row.rule;
        // A switch may have a null flag, since FixRow passes none and its writes carry the effect;
        // only a number or text destination is barred here.
        const bool ok = r.kind == SettingKind::Switch   ? !r.number && !r.text
                        : r.kind == SettingKind::Number ? r.number != nullptr
                                                        : r.text != nullptr && r.textChars > 0;
        // A Lines row must have no key and every other kind must have one, so the two comparisons
        // have to agree.
        if (!ok || (r.kind == SettingKind::Lines) != (r.key == nullptr)) return false;
    }
    return true;
}
static_assert(EveryRowHasItsDestination());

// Static storage of kSchema is what lets its addresses be constants here and keeps them from
// dangling.
constexpr auto kRules = [] {
    std::array<const SettingRule*, std::size(kSchema)> rules{};
    for (std::size_t i = 0; i < rules.size(); ++i) rules[i] = &kSchema[i].rule;
    return rules;
}();

}  // namespace

std::span<const SchemaRow> SettingsSchema() {
    return kSchema;
}

std::span<const SettingRule* const> SettingsFileRules() {
    return kRules;
}

// The result points into the caller's rows, so they must outlive it and stay where they are in
// memory.
std::vector<const SettingRule*> RulesOf(std::span<const SchemaRow> schema) {
    std::vector<const SettingRule*> rules;
    for (const SchemaRow& row : schema) rules.push_back(&row.rule);
    return rules;
}

// The first match wins, so tiers must stay ordered from largest to smallest. 16 GB fails the first
// test and gets 3072 and 1500 from the second; 12 GB reaches the last test and gets 2048 and 800;
// 8 GB, zero or a negative number falls through to two zeros.
PoolTargets PoolTargetsForVram(int vramGb) {
    if (vramGb >= 20) return {4096, 1500};
    if (vramGb >= 16) return {3072, 1500};
    if (vramGb >= 14) return {3072, 800};
    if (vramGb >= 10) return {2048, 800};
    return {};
}

}  // namespace hw
