#include "core/paths.h"

namespace hw {
namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsDrive(std::u16string_view p) {
    return p.size() >= 2 && p[1] == u':' && ((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z'));
}

// Length of the part of the path that is never removed.
std::size_t RootLength(std::u16string_view p) {
    if (p.size() >= 2 && IsSeparator(p[0]) && IsSeparator(p[1])) {
        // UNC: \\server\ (or \\?\ for long paths); the server part and its separator.
        std::size_t i = 2;
        while (i < p.size() && !IsSeparator(p[i])) ++i;
        return i < p.size() ? i + 1 : i;
    }
    if (IsDrive(p)) return p.size() >= 3 && IsSeparator(p[2]) ? 3 : 2;
    if (!p.empty() && IsSeparator(p[0])) return 1;
    return 0;
}

}  // namespace

std::u16string ParentFolder(std::u16string_view path) {
    std::size_t root = RootLength(path);
    std::size_t end = path.size();
    while (end > root && !IsSeparator(path[end - 1])) --end;
    while (end > root && IsSeparator(path[end - 1])) --end;
    return std::u16string(path.substr(0, end));
}

std::u16string JoinPath(std::u16string_view folder, std::u16string_view name) {
    std::u16string out(folder);
    bool bareDrive = folder.size() == 2 && IsDrive(folder);
    if (!folder.empty() && !bareDrive && !IsSeparator(folder.back())) out.push_back(u'\\');
    out.append(name);
    return out;
}

}  // namespace hw
