/*
 * Keeps a caller-supplied list of byte ranges and returns a copy on each query, empty until one is
 * set.
 */
#include "settings/discovery.h"
#include "settings/test_hooks_posix.h"

namespace hw::platform {
namespace {
std::vector<ByteRange> rangesForTests;
}

void SetMainModuleRangesForTests(std::vector<ByteRange> ranges) {
    rangesForTests = std::move(ranges);
}

std::vector<ByteRange> MainModuleReadableRanges() {
    return rangesForTests;
}

}  // namespace hw::platform
