#include "app/app_state.h"

namespace hw {

constinit Immortal<AppState> appState;

}  // namespace hw
