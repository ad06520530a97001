// One [CVars] line: never crashes; a parsed line has a name without blanks or '=' and a finite
// value, and an unparsed one is either skipped silently (blank, comment) or says why.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "settings/plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // Two bytes per UTF-16 code unit, so that any unit (surrogates and NUL included) can appear.
    std::u16string line(size / 2, u'\0');
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = char16_t(data[2 * i] | data[2 * i + 1] << 8);

    hw::ParsedCVar parsed;
    std::string error;
    if (hw::ParseCVarsLine(line, parsed, error)) {
        if (parsed.name.empty() || !std::isfinite(parsed.value)) std::abort();
        for (char16_t c : parsed.name)
            if (c == u'=' || c == u' ' || c == u'\t' || c == u'"') std::abort();
        // Parsing is stable: the same line gives the same result again.
        hw::ParsedCVar again;
        std::string error2;
        if (!hw::ParseCVarsLine(line, again, error2) || again.name != parsed.name ||
            again.isFloat != parsed.isFloat || !(again.value == parsed.value))
            std::abort();
    } else if (error.empty()) {
        // Skipped without a word only when blank or a comment.
        const std::u16string t = hw::TrimWhitespace(line);
        if (!t.empty() && t[0] != u';' && t[0] != u'#') std::abort();
    }
    (void)hw::ParseNumberC(line);
    return 0;
}
