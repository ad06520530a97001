/*
 * Opens output files and renames files through C stdio and std::filesystem, passing errno back as
 * the error code that HeldByAnotherProgram later interprets.
 */
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/files.h"
#include "platform/text.h"

namespace hw::platform {

std::FILE* OpenOutputFile(const std::u16string& path, unsigned long* error) {
    std::FILE* stream = std::fopen(ToPosixPath(path).c_str(), "w");
    if (!stream && error) *error = static_cast<unsigned long>(errno);
    return stream;
}

bool HeldByAnotherProgram(unsigned long error) {
    return error == static_cast<unsigned long>(EBUSY);
}

MoveResult MoveFileReplacing(const std::u16string& from, const std::u16string& to) {
    MoveResult r;
    std::error_code ec;
    // rename would move a folder as well, so one is refused here with EISDIR. If the check itself
    // fails it counts as "not a folder", and rename reports the error.
    if (std::filesystem::is_directory(ToPosixPath(from), ec)) {
        r.error = static_cast<unsigned long>(EISDIR);
        return r;
    }
    if (std::rename(ToPosixPath(from).c_str(), ToPosixPath(to).c_str()) == 0) {
        r.moved = true;
        return r;
    }
    r.error = static_cast<unsigned long>(errno);
    r.sourceMissing = errno == ENOENT;
    return r;
}

}  // namespace hw::platform
