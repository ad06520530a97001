// A fixture for the layer check: one allowed include, one sideways, one that climbs out.
#include <vector>

#include "core/core_part.h"
#include "display/display_part.h"
#include "../display/display_part.h"
#include "frame_local.h"
