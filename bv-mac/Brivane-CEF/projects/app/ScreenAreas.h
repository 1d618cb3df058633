#ifndef BRIVANE_APP_SCREEN_AREAS_H_
#define BRIVANE_APP_SCREEN_AREAS_H_

#include <vector>

#include "settings/WindowGeometry.h"

namespace brivane {

// The usable area of every monitor of the default display; none when there
// is no display. Main thread only.
std::vector<ScreenArea> currentScreenAreas();

}  // namespace brivane

#endif  // BRIVANE_APP_SCREEN_AREAS_H_
