#pragma once
#include <cstdio>
#include <string>

namespace hw::platform {

// Creates or truncates a text file for writing ("w"); other processes may read it while it is
// open but not write to it. Null on failure.
std::FILE* OpenOutputFile(const std::u16string& path);

// The outcome of moving a file over another one.
struct MoveResult {
    bool moved = false;
    bool sourceMissing = false;  // nothing to move: not a failure
    unsigned long error = 0;     // the system's error code when it failed
};

// Renames the file from to to, replacing an existing to. A folder named from is not moved.
MoveResult MoveFileReplacing(const std::u16string& from, const std::u16string& to);

}  // namespace hw::platform
