// The native build has no game executable or Windows to describe: no context lines.
#include "core/context.h"

namespace hw {

SystemContext ReadSystemContext() {
    return {};
}

}  // namespace hw
