#include "platform/files.h"
#include "platform/text.h"

namespace hw::platform {

std::FILE* OpenOutputFile(const std::u16string& path) { return std::fopen(ToPosixPath(path).c_str(), "w"); }

}  // namespace hw::platform
