/*
 * Opens and moves files through the Win32 calls, so that callers get system error codes, which
 * HeldByAnotherProgram can then classify. Paths go through ExtendedLengthPath before each call.
 * Opening passes one file through three owners in turn: the handle, the C descriptor and the
 * stream.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "platform/files.h"
#include "platform/text.h"

namespace hw::platform {
namespace {
const wchar_t* W(const std::u16string& s) {
    return reinterpret_cast<const wchar_t*>(s.c_str());
}
}  // namespace

std::FILE* OpenOutputFile(const std::u16string& path, unsigned long* error) {
    // What _wfsopen(path, L"w", _SH_DENYWR) does, through CreateFileW so that the error is the
    // system's and a path of any length opens.
    const std::u16string full = ExtendedLengthPath(path);
    HANDLE file = CreateFileW(W(full), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (error) *error = GetLastError();
        return nullptr;
    }
    // On success the descriptor owns the handle, so from here on _close releases both and
    // CloseHandle must not be called as well.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_TEXT);
    if (fd == -1) {
        CloseHandle(file);
        // The C runtime reports this failure through errno rather than GetLastError, so a fixed
        // system code is given.
        if (error) *error = ERROR_TOO_MANY_OPEN_FILES;
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "wt");
    if (!stream) {
        _close(fd);
        if (error) *error = ERROR_TOO_MANY_OPEN_FILES;
    }
    return stream;
}

bool HeldByAnotherProgram(unsigned long error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

MoveResult MoveFileReplacing(const std::u16string& from, const std::u16string& to) {
    MoveResult r;
    const std::u16string source = ExtendedLengthPath(from);
    const DWORD attributes = GetFileAttributesW(W(source));
    // INVALID_FILE_ATTRIBUTES has every bit set and would pass the directory test, so it is ruled
    // out first.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        r.error = ERROR_DIRECTORY;  // a folder in the file's place is left where it is
        return r;
    }
    if (MoveFileExW(W(source), W(ExtendedLengthPath(to)), MOVEFILE_REPLACE_EXISTING)) {
        r.moved = true;
        return r;
    }
    r.error = GetLastError();
    r.sourceMissing = r.error == ERROR_FILE_NOT_FOUND;
    return r;
}

}  // namespace hw::platform
