#include "window/program_icons.h"

#include "display/display.h"
#include "packaging/icon_design.h"
#include "screen/screen.h"

namespace snarkwobble {

window_system::program_identity program_identity_with_icons() {
    window_system::program_identity identity;
    for (const int size : packaging::window_icon_sizes)
        identity.icons.push_back({size, packaging::draw_icon(size, vga_8x16_glyphs, standard_text_palette)});
    return identity;
}

}  // namespace snarkwobble
