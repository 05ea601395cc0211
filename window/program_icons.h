// What the program's windows are known by on a desktop: the class its desktop
// entry names (StartupWMClass) and the icons, drawn from the installed icons'
// design with the screen's own glyphs and palette.
#pragma once

#include "x11/identity.h"

namespace snarkwobble {

window_system::program_identity program_identity_with_icons();

}  // namespace snarkwobble
