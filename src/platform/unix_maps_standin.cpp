// Natively no Windows module exists to be outside of: nothing is labelled.
#include "platform/unix_maps.h"

namespace hw::platform {

bool UnixCodeAt(uint64_t, std::string*, uint64_t*) {
    return false;
}

}  // namespace hw::platform
