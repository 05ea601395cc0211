// The renderer on a driver that refuses textures whose sides are not powers
// of two, and offers no framebuffer objects: the frame goes up padded to
// 1024 x 512 and must look exactly the same in the window.
#include <gtest/gtest.h>

#include "display/display.h"
#include "tests/end_to_end/renderer_window.h"
#include "window/renderer.h"
#include "window/window.h"

namespace snarkwobble::testing {
namespace {

// Mesa takes these before the first context is made (it warns that it keeps
// the framebuffer-object extension inside, but no longer reports it).
const bool driver_limited = [] {
    set_driver_environment(
        {{"MESA_EXTENSION_OVERRIDE", "-GL_ARB_texture_non_power_of_two -GL_EXT_framebuffer_object"}});
    return true;
}();

TEST_F(renderer_on_window, a_refused_frame_size_is_uploaded_padded_and_looks_the_same) {
    ASSERT_TRUE(driver_limited);
    EXPECT_EQ(renderer.framebuffer_objects_supported, 0);
    write_text("padded to powers of two");
    compose_frame();
    const std::vector<std::uint32_t> first = newest_frame();
    ASSERT_FALSE(first.empty());
    render_window();
    if (renderer.texture.build == BUILT_EXACT) GTEST_SKIP() << "this GL driver took the 640 x 400 texture as it is";

    EXPECT_EQ(renderer.texture.build, BUILT_PADDED);
    EXPECT_EQ(renderer.texture.texture_width, 1024);
    EXPECT_EQ(renderer.texture.texture_height, 512);
    EXPECT_EQ(renderer.draw_count, 1u);
    EXPECT_TRUE(window_shows(first)) << last_difference_;

    // The next frame reuses the padding buffer; a redraw of the same frame
    // binds the texture again, and with no framebuffer objects its filters
    // are applied again.
    write_text(", twice");
    compose_frame();
    const std::vector<std::uint32_t> second = newest_frame();
    render_window();
    EXPECT_EQ(renderer.texture.build, BUILT_PADDED);
    EXPECT_TRUE(window_shows(second)) << last_difference_;
    window_exposed();  // a redraw of the same frame
    EXPECT_EQ(renderer.draw_count, 3u);
    EXPECT_TRUE(window_shows(second)) << last_difference_;
}

}  // namespace
}  // namespace snarkwobble::testing
