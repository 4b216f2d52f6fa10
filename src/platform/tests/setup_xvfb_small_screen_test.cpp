// The setup screen of a build without a disk identity in a real X window on a small screen (an Xvfb server of its
// own, XVFB_SCREEN 800x600): the window lies inside the screen, scaled to its shape, and the first screen, before
// any file is chosen, says that the build accepts no disks. Run through scripts/with-xvfb by ctest.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "host/setup_view.h"
#include "host/window_fit.h"
#include "platform/disk_identity.h"
#include "platform/setup_flow.h"
#include "testing/child_process.h"

// Where gtest looks for it: beside the type.
static std::ostream& operator<<(std::ostream& out, const WindowArea& a) {
    return out << a.w << "x" << a.h << " at " << a.x << "," << a.y;
}

namespace fs = std::filesystem;
namespace platform = tolvercast::platform;

TEST(SetupOnASmallScreen, TheWindowLiesInsideAndTheFirstScreenSaysTheBuildAcceptsNoDisks) {
    const char* const font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::ifstream(font).is_open()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    ASSERT_FALSE(platform::identity_configured());
    test_support::TempDir dir;
    const fs::path data = fs::path(dir.path()) / "data";
    int asked = 0;
    platform::SetupFlow flow({[&](const platform::PickCompletion& done) {
                                  ++asked;
                                  done({});
                              },
                              data / "setup", data, font},
                             false);
    ASSERT_TRUE(flow.open()) << flow.error();
    ASSERT_TRUE(flow.step()) << flow.error();
    WindowArea window, screen;
    ASSERT_TRUE(flow.view().placement(window, screen));
    std::printf("on a %dx%d screen the setup window opens %dx%d at %d,%d\n", screen.w, screen.h, window.w, window.h,
                window.x, window.y);
    if (screen.w != 800 || screen.h != 600) GTEST_SKIP() << "the screen is " << screen.w << "x" << screen.h;
    EXPECT_EQ(window, (WindowArea{0, 75, 800, 450}));
    EXPECT_GE(window.x, screen.x);
    EXPECT_GE(window.y, screen.y);
    EXPECT_LE(window.x + window.w, screen.x + screen.w);
    EXPECT_LE(window.y + window.h, screen.y + screen.h);
    // Every button and the status line within the window.
    for (const char* id : {"browse", "start", "status"}) {
        const setup_ui::LayoutBox* box = flow.view().box(id);
        ASSERT_NE(box, nullptr) << id;
        EXPECT_GE(box->x, 0) << id;
        EXPECT_LE(box->x + box->width, static_cast<float>(flow.view().context_width())) << id;
        EXPECT_LE(box->y + box->height, static_cast<float>(flow.view().context_height())) << id;
    }
    // Before any file is chosen: the build's missing identity, in the log's words, and nothing asked yet.
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(flow.session().status(), setup_ui::SessionStatus::collecting);
    EXPECT_EQ(flow.session().message(), platform::kNoIdentityText);
    EXPECT_TRUE(flow.session().failed());
}
