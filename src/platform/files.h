#pragma once
#include <cstdio>
#include <string>

namespace hw::platform {

// Creates or truncates a text file for writing ("w"); other processes may read it while it is
// open but not write to it. Null on failure.
std::FILE* OpenOutputFile(const std::u16string& path);

}  // namespace hw::platform
