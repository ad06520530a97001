#pragma once
// The system symbol source's classification of code: the kind of a module (the game's executable,
// the system's own, a graphics driver, any other) and the Unix-side label of code outside every module.
#include <cstdint>
#include <string>
#include <string_view>

#include "sampler/hitch_report.h"

namespace hw {

// Main for the process's executable; otherwise by ClassifyModulePath with the system folder
// (GetSystemDirectoryW) and the Windows folder.
ModuleKind SystemModuleKind(void* context, uint64_t base, std::u16string_view path);

// The Unix library and offset of code outside every module, under Wine (platform::UnixCodeAt).
bool SystemUnixCode(void* context, uint64_t address, std::string* library, uint64_t* offset);

}  // namespace hw
