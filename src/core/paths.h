#pragma once
#include <string>
#include <string_view>

namespace hw {

// The folder of a file path: the last element and the separators before it removed; a root (C:,
// C:\, \, \\server\) is never removed. A path without a separator gives the empty string.
std::u16string ParentFolder(std::u16string_view path);

// folder + "\" + name, without the "\" when the folder is empty, a bare drive (C:) or already
// ends in "\" or "/".
std::u16string JoinPath(std::u16string_view folder, std::u16string_view name);

}  // namespace hw
