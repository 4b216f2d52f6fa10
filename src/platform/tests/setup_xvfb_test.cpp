// The setup flow in a real X window under Xvfb: the window opens, a picture read back from it shows the screen,
// and a set chosen through the picker is installed. Run through xvfb-run by ctest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/setup_view.h"
#include "platform/setup_flow.h"
#include "support/fixture_disks.h"

namespace fs = std::filesystem;
using namespace tolvercast::platform;

TEST(SetupFlowUnderXvfb, TheWindowShowsTheScreenAndAPickedSetIsInstalled) {
    const char* const font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::ifstream(font).is_open()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    char pattern[] = "/tmp/setup-xvfb-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern, data = root / "data";
    std::vector<fs::path> chosen;
    for (std::size_t i = 0; i < 3; ++i)
        chosen.push_back(fixture_disks::write(root / "picked" / ("Disk." + std::to_string(i + 1)), i));
    int asked = 0;
    {
        SetupFlow flow({[&](PickCompletion done) {
                            ++asked;
                            done(chosen);
                        },
                        data / "setup", data, font},
                       false);
        ASSERT_TRUE(flow.open()) << flow.error();
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(flow.step()) << flow.error();
        std::vector<std::uint32_t> pixels;
        int width = 0, height = 0;
        ASSERT_TRUE(flow.view().capture(pixels, width, height));
        EXPECT_EQ(width, 960);
        EXPECT_EQ(height, 540);
        // The page, the "Choose files" button and the disabled Start button, in their colours.
        for (const std::uint32_t rgb : {0x0b0e14u, 0x1d2740u, 0x2a3348u}) {
            EXPECT_NE(std::count(pixels.begin(), pixels.end(), 0xFF000000u | rgb), 0) << std::hex << rgb;
        }
        flow.view().queue(setup_ui::ViewAction::choose_files);
        while (flow.step()) {
        }
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(flow.accepted()) << flow.error();
        EXPECT_EQ(flow.disks()[0].parent_path().parent_path(), data);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
}
