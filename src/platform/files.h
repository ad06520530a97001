#pragma once
#include <cstdio>
#include <string>

namespace hw::platform {

// Creates or truncates a text file for writing ("w"); other processes may read it while it is
// open but not write to it. Null on failure, with the system's error code in *error when given.
std::FILE* OpenOutputFile(const std::u16string& path, unsigned long* error = nullptr);

// Whether an error code of the calls here means that another program holds the file open (with
// a share mode that excludes ours, as a spreadsheet or an editor does).
bool HeldByAnotherProgram(unsigned long error);

// The outcome of moving a file over another one.
struct MoveResult {
    bool moved = false;
    bool sourceMissing = false;  // nothing to move: not a failure
    unsigned long error = 0;     // the system's error code when it failed
};

// Renames the file from to to, replacing an existing to. A folder named from is not moved.
MoveResult MoveFileReplacing(const std::u16string& from, const std::u16string& to);

}  // namespace hw::platform
