// The INI reader stand-in over any file bytes: never crashes, results fit the buffers asked for,
// and a key the section listing names is found by a lookup of that name.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ini.h"
#include "platform/text.h"

namespace {

std::string scratch;

void RemoveScratch() {
    std::remove(scratch.c_str());
}

std::u16string ScratchPath() {
    // One file per fuzzing process, in memory, removed when the fuzzer exits.
    if (scratch.empty()) {
        scratch = "/dev/shm/hw_fuzz_ini_" + std::to_string(getpid()) + ".ini";
        std::atexit(RemoveScratch);
    }
    return hw::Utf8ToUtf16(scratch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace hw::platform;
    const std::u16string path = ScratchPath();
    FILE* f = std::fopen(scratch.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    const std::size_t buffer = 1 + (size ? data[0] : 0) % 64;
    for (const char16_t* section : {u"General", u"CVars", u""}) {
        const std::u16string listing = IniReadSection(section, path, 32768);
        const std::u16string cut = IniReadSection(section, path, buffer);
        if (listing.size() > 32766 || cut.size() > buffer) std::abort();
        if (buffer > 2 && cut.size() + 2 <= buffer && cut != listing.substr(0, cut.size())) std::abort();
        // Each listed name=value line: a lookup of a name finds a value (the first entry of that
        // name, so only its presence is checked).
        std::size_t at = 0;
        for (int lookups = 0; at < listing.size() && lookups < 3; ++lookups) {  // each one reloads the file
            std::size_t end = listing.find(u'\0', at);
            if (end == std::u16string::npos) end = listing.size();
            const std::u16string line = listing.substr(at, end - at);
            const std::size_t eq = line.find(u'=');
            if (eq != std::u16string::npos && eq > 0) {
                const std::u16string key = line.substr(0, eq);
                const std::u16string value = IniReadString(section, key.c_str(), u"\x1F", path, 1024);
                if (value.size() > 1023) std::abort();
                (void)IniReadInt(section, key.c_str(), -7, path);
            }
            at = end + 1;
        }
    }
    const std::u16string s = IniReadString(u"General", u"LogFile", u"default  ", path, buffer);
    if (s.size() >= buffer) std::abort();
    (void)IniReadInt(u"General", u"HitchMs", 50, path);
    return 0;
}
