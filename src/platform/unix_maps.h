#pragma once
// The Unix-side code of a Wine process: the mappings of the Unix process that hosts it, as its
// /proc/self/maps lists them, so that code outside every Windows module can be labelled by its Unix
// library and an offset that stays the same from run to run.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hw::platform {

struct UnixMaps {
    struct Mapping {
        uint64_t start = 0;
        uint64_t end = 0;
        uint32_t library = 0;  // index into libraries
    };
    struct Library {
        std::string file;         // the file name of the mapped path ("libc.so.6", "[vdso]")
        uint64_t firstStart = 0;  // the lowest start of any mapping of that path
    };
    std::vector<Mapping> code;  // executable mappings of named files, ascending by start
    std::vector<Library> libraries;
};

// Reads the text of a maps file ("start-end perms offset dev inode path" a line). Lines without a
// path (anonymous memory, code made at run time) or that do not parse are left out.
void ParseUnixMaps(std::string_view text, UnixMaps& out);

// The library whose executable mapping holds address, and the address's offset from that library's
// first mapping; false when none does.
bool FindUnixCode(const UnixMaps& maps, uint64_t address, std::string* library, uint64_t* offset);

// The same for this process: only under Wine, from the mappings read through the file
// "Z:\proc\<pid>\maps" of the Unix process that hosts it (found once; read again, at most once a
// second, when an address is not found). False elsewhere. Reads and allocates: never call it while a
// thread is held stopped.
bool UnixCodeAt(uint64_t address, std::string* library, uint64_t* offset);

}  // namespace hw::platform
