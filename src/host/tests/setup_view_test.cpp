// The setup view on SDL's offscreen video driver, drawing into a memory surface: the screen against a golden
// picture, the actions its keys, clicks and window events queue, its refresh of the session's state, and its
// failures.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/setup_view.h"
#include "testing/png_image.h"

using namespace setup_ui;

namespace {

const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::ifstream(kFont).is_open()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
        char pattern[] = "/tmp/setup-view-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        view_.reset();
        session_.reset();
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }

    Config config() {
        Config c;
        c.title = "Tolvercast setup";
        c.message = "Tolvercast needs your original Disk.1, Disk.2, and Disk.3 images.";
        c.hint = "or one ZIP archive containing all three";
        c.footer = "Your disks are copied into this device's private storage and never uploaded.";
        for (int n = 1; n <= 3; ++n) {
            const std::string name = "Disk." + std::to_string(n);
            c.files.push_back(
                {"disk" + std::to_string(n), name, "Original disk " + std::to_string(n) + " (" + name + ")"});
        }
        c.accept_archive = true;
        return c;
    }

    View& open(ViewOptions options = {}, Validator validator = {}) {
        session_ = std::make_unique<Session>(config(), SessionOptions{root_ / "staging"}, std::move(validator));
        options.offscreen = true;
        if (options.font_path.empty()) options.font_path = kFont;
        if (options.scale == 0) options.scale = 1;
        view_ = std::make_unique<View>(*session_, std::move(options));
        EXPECT_TRUE(view_->open()) << view_->last_error();
        return *view_;
    }

    void pick(std::initializer_list<const char*> names) {
        std::vector<std::filesystem::path> paths;
        for (const char* name : names) {
            const auto p = root_ / "picked" / name;
            std::filesystem::create_directories(p.parent_path());
            std::ofstream(p) << "disk";
            paths.push_back(p);
        }
        std::string error;
        session_->add_selected(paths, error);
    }

    static void push_key(SDL_Keycode key) {
        SDL_Event e{};
        e.type = SDL_EVENT_KEY_DOWN;
        e.key.key = key;
        e.key.down = true;
        ASSERT_TRUE(SDL_PushEvent(&e)) << SDL_GetError();
    }

    static void push_click(const LayoutBox* box, Uint8 button) {
        ASSERT_NE(box, nullptr);
        push_click_at(box->x + box->width / 2, box->y + box->height / 2, button);
    }

    static void push_click_at(float x, float y, Uint8 button) {
        SDL_Event e{};
        e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
        e.button.button = button;
        e.button.down = true;
        e.button.x = x;
        e.button.y = y;
        ASSERT_TRUE(SDL_PushEvent(&e));
        e.type = SDL_EVENT_MOUSE_BUTTON_UP;
        e.button.down = false;
        ASSERT_TRUE(SDL_PushEvent(&e));
    }

    // Closes the view and the session and removes what the case picked and staged, for the next case.
    void start_over() {
        view_.reset();
        session_.reset();
        std::error_code ignored;
        for (const char* folder : {"staging", "picked", "odd"}) std::filesystem::remove_all(root_ / folder, ignored);
    }

    std::filesystem::path root_;
    std::unique_ptr<Session> session_;
    std::unique_ptr<View> view_;
};

}  // namespace

TEST_F(ViewTest, DrawsTheScreenAsTheGoldenPicture) {
    ViewOptions options;
    options.width = 480;
    options.height = 420;
    View& view = open(options);
    pick({"Disk.1"});
    view.frame();
    test_support::Image actual;
    ASSERT_TRUE(view.capture(actual.argb, actual.width, actual.height));
    ASSERT_EQ(actual.width, 480);
    ASSERT_EQ(actual.height, 420);
    const std::string mismatch = test_support::golden_mismatch(std::string(GOLDEN_DIR) + "/setup_screen.png", actual,
                                                               std::string(GOLDEN_ACTUAL_DIR) + "/setup_screen.png");
    EXPECT_TRUE(mismatch.empty()) << mismatch;
}

TEST_F(ViewTest, KeysAndWindowEventsQueueActionsByStatus) {
    View& view = open();
    push_key(SDLK_RETURN);
    push_key(SDLK_SPACE);
    push_key(SDLK_A);
    push_key(SDLK_ESCAPE);
    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    SDL_PushEvent(&quit);
    view.frame();
    EXPECT_EQ(view.poll(), (std::vector<ViewAction>{ViewAction::choose_files, ViewAction::choose_files,
                                                    ViewAction::dismiss, ViewAction::dismiss}));
    EXPECT_TRUE(view.poll().empty());
    pick({"Disk.1", "Disk.2", "Disk.3"});  // ready; the frame's validation accepts (no validator)
    push_key(SDLK_KP_ENTER);
    view.frame();
    EXPECT_EQ(session_->status(), SessionStatus::accepted);
    push_key(SDLK_RETURN);
    view.frame();
    EXPECT_EQ(view.poll(), (std::vector<ViewAction>{ViewAction::start, ViewAction::start}));
}

TEST_F(ViewTest, ClicksOfAnyButtonQueueTheButtonsActions) {
    View& view = open();
    view.frame();
    push_click(view.box("browse"), SDL_BUTTON_RIGHT);
    push_click(view.box("start"), SDL_BUTTON_LEFT);  // disabled only in looks
    view.frame();
    EXPECT_TRUE(view.element("start")->is_class_set("disabled"));
    EXPECT_EQ(view.poll(), (std::vector<ViewAction>{ViewAction::choose_files, ViewAction::start}));
    push_click(view.box("again"), SDL_BUTTON_LEFT);  // hidden while collecting: nothing
    view.frame();
    EXPECT_TRUE(view.poll().empty());
}

TEST_F(ViewTest, RefreshShowsStatusButtonsRowsAndProgress) {
    View& view = open({}, [](const std::vector<StagedFile>&) { return std::string("Disk.2 is <not> right"); });
    view.frame();
    EXPECT_EQ(view.element("again")->properties().at("visibility"), "hidden");
    EXPECT_EQ(view.element("chooser")->properties().at("visibility"), "visible");
    EXPECT_EQ(view.element("progress")->properties().at("visibility"), "hidden");
    EXPECT_EQ(view.element("rows")->children().size(), 3u);
    EXPECT_EQ(view.element("title")->inner_text(), "Tolvercast setup");

    pick({"Disk.1", "Disk.2", "Disk.3"});
    session_->set_progress(0.999);
    view.frame();  // the frame validates: rejected
    view.frame();
    Element* status = view.element("status");
    EXPECT_TRUE(status->is_class_set("rejected"));
    EXPECT_EQ(status->inner_text(), "Disk.2 is <not> right");
    EXPECT_EQ(view.element("again")->properties().at("visibility"), "visible");
    EXPECT_EQ(view.element("progress-fill")->properties().at("width"), "99%");
    EXPECT_EQ(view.element("progress")->properties().at("visibility"), "visible");
    const Element* row = view.element("rows")->children()[0].get();
    EXPECT_TRUE(row->is_class_set("provided"));
    EXPECT_EQ(row->children()[0]->inner_text(), "\xE2\x9C\x93");
    EXPECT_EQ(row->children()[1]->inner_text(), "Original disk 1 (Disk.1)");
    // The disk the refusal names: still provided, shown refused.
    const Element* named = view.element("rows")->children()[1].get();
    EXPECT_TRUE(named->is_class_set("provided"));
    EXPECT_TRUE(named->is_class_set("rejected"));
    EXPECT_EQ(named->children()[0]->inner_text(), "\xE2\x9C\x97");
    EXPECT_EQ(named->children()[1]->inner_text(), "Original disk 2 (Disk.2)");
}

TEST_F(ViewTest, SizesAndPixelRatios) {
    struct Case {
        int width, height;
        float scale;
        int want_width, want_height;
        float want_ratio;
    };
    const Case cases[] = {{100, 100, 1, 320, 240, 1}, {960, 540, 0.5f, 960, 540, 1}, {640, 400, 2, 640, 400, 2}};
    for (const Case& c : cases) {
        ViewOptions options;
        options.width = c.width;
        options.height = c.height;
        options.scale = c.scale;
        View& view = open(options);
        EXPECT_EQ(view.context_width(), c.want_width);
        EXPECT_EQ(view.context_height(), c.want_height);
        EXPECT_FLOAT_EQ(view.pixel_ratio(), c.want_ratio);
        view_.reset();
    }
}

TEST_F(ViewTest, AFinishedViewNeitherDrainsEventsNorDraws) {
    View& view = open();
    push_key(SDLK_ESCAPE);
    view.frame();
    view.finish();
    push_key(SDLK_ESCAPE);
    view.frame();
    EXPECT_FALSE(view.running());
    EXPECT_EQ(view.poll(), std::vector<ViewAction>{ViewAction::dismiss});
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_EVENT_KEY_DOWN, SDL_EVENT_KEY_DOWN), 1);
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
}

TEST_F(ViewTest, FailuresLeaveTheViewClosedWithTheirText) {
    session_ = std::make_unique<Session>(config(), SessionOptions{root_}, Validator{});
    ViewOptions options;
    options.offscreen = true;
    options.font_path = "/nowhere/font.ttf";
    View view(*session_, options);
    std::vector<std::uint32_t> pixels{1};
    int w = 5, h = 5;
    EXPECT_FALSE(view.capture(pixels, w, h));
    EXPECT_TRUE(pixels.empty());
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_FALSE(view.open());
    EXPECT_EQ(view.last_error(), "the UI font could not be loaded: /nowhere/font.ttf");
    EXPECT_FALSE(view.running());
    view.close();
    view.close();
    // The engine was shut down: a second view opens.
    View& again = open();
    EXPECT_TRUE(again.running());
}

// The screen with no, two and three provided rows at the window sizes the screen is made for (its two
// narrow layouts and a large one), each against its golden picture.
TEST_F(ViewTest, DrawsEachStateAndSizeAsItsGoldenPicture) {
    struct Case {
        int width, height;
        std::vector<const char*> picked;
    };
    const std::vector<Case> cases = {
        {960, 540, {}},  {960, 540, {"Disk.1", "Disk.2"}},  {960, 540, {"Disk.1", "Disk.2", "Disk.3"}},
        {600, 400, {}},  {600, 400, {"Disk.1", "Disk.2"}},  {600, 400, {"Disk.1", "Disk.2", "Disk.3"}},
        {1280, 800, {}}, {1280, 800, {"Disk.1", "Disk.2"}}, {1280, 800, {"Disk.1", "Disk.2", "Disk.3"}},
    };
    for (const Case& c : cases) {
        const std::string name =
            "setup_" + std::to_string(c.width) + "x" + std::to_string(c.height) + "_" + std::to_string(c.picked.size());
        ViewOptions options;
        options.width = c.width;
        options.height = c.height;
        View& view = open(options);
        for (const char* p : c.picked) pick({p});
        view.frame();
        test_support::Image actual;
        ASSERT_TRUE(view.capture(actual.argb, actual.width, actual.height)) << name;
        EXPECT_EQ(actual.width, c.width) << name;
        EXPECT_EQ(actual.height, c.height) << name;
        const std::string mismatch =
            test_support::golden_mismatch(std::string(GOLDEN_DIR) + "/" + name + ".png", actual,
                                          std::string(GOLDEN_ACTUAL_DIR) + "/" + name + ".png");
        EXPECT_TRUE(mismatch.empty()) << name << ": " << mismatch;
        start_over();
    }
}

// Buttons found by their colour in the drawn picture, clicked through SDL's event queue; the window's close
// button dismisses.
TEST_F(ViewTest, ClicksOnButtonsFoundByColourAndAWindowCloseQueueTheirActions) {
    View& view = open({}, [](const std::vector<StagedFile>&) { return std::string("not these"); });
    const auto click_colour = [&](std::uint32_t rgb) {
        view.frame();
        test_support::Image shot;
        ASSERT_TRUE(view.capture(shot.argb, shot.width, shot.height));
        const auto at = std::find(shot.argb.begin(), shot.argb.end(), 0xFF000000u | rgb);
        ASSERT_NE(at, shot.argb.end()) << std::hex << rgb;
        const auto index = static_cast<int>(at - shot.argb.begin());
        push_click_at(static_cast<float>(index % shot.width) + 4, static_cast<float>(index / shot.width) + 4,
                      SDL_BUTTON_LEFT);
        view.frame();
    };
    click_colour(0x1d2740);  // "Choose files"
    EXPECT_EQ(view.poll(), std::vector<ViewAction>{ViewAction::choose_files});
    pick({"Disk.1", "Disk.2", "Disk.3"});
    EXPECT_EQ(session_->status(), SessionStatus::ready);
    click_colour(0x5aa2ff);  // Start, no longer disabled
    EXPECT_EQ(view.poll(), std::vector<ViewAction>{ViewAction::start});
    SDL_Event close{};
    close.type = SDL_EVENT_WINDOW_CLOSE_REQUESTED;
    ASSERT_TRUE(SDL_PushEvent(&close));
    view.frame();
    EXPECT_EQ(view.poll(), std::vector<ViewAction>{ViewAction::dismiss});
}

// Where the view lays out the disk rows, the buttons and the progress bar (its border boxes, in pixels) at the
// screen's three window sizes and pixel ratios 1 and 2, with none, two and three files provided. The rows and
// buttons do not move between those states: the status line stays within its min-height and the hidden
// elements keep their place. Worked out from the style sheet and DejaVu Sans's line heights (13 px: 15,
// 15: 17, 16: 19, 17: 20, 18: 21, 19: 22, 20: 23, 22: 26, 24: 28, 26: 30, 30: 35, 32: 37, 44: 51), for example
// 960 x 540 @1 (the short block): the screen's padding is 2% 3% of 960 (19.2, 28.8); title 28 and message
// 2 + 20 tall; the panel 10 lower at y 79.2, 902.4 wide, its border 1 and padding 2% 3% of 902.4 (18.048,
// 27.072) put its content at (56.872, 98.248), 846.256 wide; rows 30 + 2 * 1 tall; 10 below them "browse",
// 300 wide (the short block's chooser width) and 2 * 11 + 2 + 21 tall; the hint 6 + 17, the progress bar
// 18 lower, 10 tall; the status 10 + 20; 4 lower "start" (45 tall) and 8 below it "again" (2 * 9 + 2 + 19).
// Up to 500 dp tall (600 x 400 @1 and every size @2 here) the very short block applies, in dp only: at 600 x 400
// @1 the screen's padding is 6 12, title 21 and message 16 tall, the panel 6 lower with border 1 and padding 6 10
// puts the rows at (23, 56), 554 wide and 24 tall; "browse" 6 below them, 2 * 6 + 2 + 17 tall; the progress bar 4
// lower, 4 tall; the status 4 + 17; 4 lower "start" and, 8 to its right, "again", side by side.
TEST_F(ViewTest, LaysOutRowsButtonsAndProgressAtEachSizeAndRatio) {
    struct Case {
        int width, height, ratio;
        const char* box;  // "row0" to "row2": the rows in order; else an element id
        float x, y, w, h;
    };
    const Case cases[] = {
        {960, 540, 1, "row0", 56.872, 98.248, 846.256, 32},
        {960, 540, 1, "row1", 56.872, 130.248, 846.256, 32},
        {960, 540, 1, "row2", 56.872, 162.248, 846.256, 32},
        {960, 540, 1, "browse", 56.872, 204.248, 300, 45},
        {960, 540, 1, "progress", 56.872, 290.248, 846.256, 10},
        {960, 540, 1, "start", 56.872, 334.248, 300, 45},
        {960, 540, 1, "again", 56.872, 387.248, 300, 39},
        {600, 400, 1, "row0", 23, 56, 554, 24},
        {600, 400, 1, "row1", 23, 80, 554, 24},
        {600, 400, 1, "row2", 23, 104, 554, 24},
        {600, 400, 1, "browse", 23, 134, 116, 31},
        {600, 400, 1, "progress", 23, 169, 554, 4},
        {600, 400, 1, "start", 23, 198, 71, 31},
        {600, 400, 1, "again", 102, 198, 185, 31},
        {1280, 800, 1, "row0", 99.304, 157.728, 1081.392, 56},
        {1280, 800, 1, "row1", 99.304, 213.728, 1081.392, 56},
        {1280, 800, 1, "row2", 99.304, 269.728, 1081.392, 56},
        {1280, 800, 1, "browse", 99.304, 345.728, 420, 57},
        {1280, 800, 1, "progress", 99.304, 449.728, 1081.392, 10},
        {1280, 800, 1, "start", 99.304, 507.728, 420, 57},
        {1280, 800, 1, "again", 99.304, 576.728, 420, 49},
        {960, 540, 2, "row0", 46, 80, 868, 48},
        {960, 540, 2, "row1", 46, 128, 868, 48},
        {960, 540, 2, "row2", 46, 176, 868, 48},
        {960, 540, 2, "browse", 46, 236, 233, 63},
        {960, 540, 2, "progress", 46, 307, 868, 8},
        {960, 540, 2, "start", 46, 365, 141, 63},
        {960, 540, 2, "again", 203, 365, 371, 63},
        {600, 400, 2, "row0", 46, 80, 508, 48},
        {600, 400, 2, "row1", 46, 128, 508, 48},
        {600, 400, 2, "row2", 46, 176, 508, 48},
        {600, 400, 2, "browse", 46, 236, 233, 63},
        {600, 400, 2, "progress", 46, 307, 508, 8},
        {600, 400, 2, "start", 46, 365, 141, 63},
        {600, 400, 2, "again", 203, 365, 351, 98},
        {1280, 800, 2, "row0", 46, 113, 1188, 48},
        {1280, 800, 2, "row1", 46, 161, 1188, 48},
        {1280, 800, 2, "row2", 46, 209, 1188, 48},
        {1280, 800, 2, "browse", 46, 269, 233, 63},
        {1280, 800, 2, "progress", 46, 340, 1188, 8},
        {1280, 800, 2, "start", 46, 398, 141, 63},
        {1280, 800, 2, "again", 203, 398, 371, 63},
    };
    const std::vector<std::vector<const char*>> states = {{}, {"Disk.1", "Disk.2"}, {"Disk.1", "Disk.2", "Disk.3"}};
    const size_t status_lines[] = {0, 1, 0};  // nothing asked yet, "Still needed: Disk.3", ready
    for (int ratio : {1, 2}) {
        for (const auto& [width, height] : {std::pair{960, 540}, std::pair{600, 400}, std::pair{1280, 800}}) {
            for (size_t s = 0; s < states.size(); ++s) {
                const std::string name = std::to_string(width) + "x" + std::to_string(height) + "@" +
                                         std::to_string(ratio) + " with " + std::to_string(states[s].size());
                ViewOptions options;
                options.width = width;
                options.height = height;
                options.scale = static_cast<float>(ratio);
                View& view = open(options);
                for (const char* p : states[s]) pick({p});
                view.frame();
                const LayoutBox* rows = view.box("rows");
                ASSERT_NE(rows, nullptr) << name;
                ASSERT_EQ(rows->children.size(), 3u) << name;
                ASSERT_NE(view.box("status"), nullptr) << name;
                EXPECT_EQ(view.box("status")->text.size(), status_lines[s]) << name;
                int checked = 0;
                for (const Case& c : cases) {
                    if (c.width != width || c.height != height || c.ratio != ratio) continue;
                    const std::string id = c.box;
                    const LayoutBox* b =
                        id.starts_with("row") ? &rows->children[static_cast<size_t>(id[3] - '0')] : view.box(id);
                    ASSERT_NE(b, nullptr) << name << " " << id;
                    EXPECT_NEAR(b->x, c.x, 0.001) << name << " " << id;
                    EXPECT_NEAR(b->y, c.y, 0.001) << name << " " << id;
                    EXPECT_NEAR(b->width, c.w, 0.001) << name << " " << id;
                    EXPECT_NEAR(b->height, c.h, 0.001) << name << " " << id;
                    ++checked;
                }
                EXPECT_EQ(checked, 7) << name;
                view_.reset();
                session_.reset();
                std::error_code ignored;
                std::filesystem::remove_all(root_ / "staging", ignored);
                std::filesystem::remove_all(root_ / "picked", ignored);
            }
        }
    }
}

// What a failed pick leaves on the screen: its reason on the status line, naming the picked file, while the rows
// keep what was staged before.
TEST_F(ViewTest, StagingFailuresShowTheirReasonOnTheStatusLine) {
    struct Case {
        const char* what;
        std::vector<std::string> files;  // created under picked/; "dir:" makes a folder
        const char* status;
        bool rejected_class;
    };
    const std::vector<Case> cases = {
        {"folder", {"dir:Disk.2"}, "the selected file could not be read: Disk.2", false},
        {"wrong case", {"disk.2"}, "the selection contains a file that is not part of the set: disk.2", false},
        {"stray",
         {"notes.txt", "Disk.2"},
         "the selection contains a file that is not part of the set: notes.txt",
         false},
        {"folder archive", {"dir:set.zip"}, "the selected file could not be read: set.zip", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        View& view = open();
        pick({"Disk.1"});
        std::vector<std::filesystem::path> paths;
        for (std::string name : c.files) {
            const bool folder = name.rfind("dir:", 0) == 0;
            if (folder) name = name.substr(4);
            const auto p = root_ / "odd" / name;
            std::filesystem::create_directories(folder ? p : p.parent_path());
            if (!folder) std::ofstream(p) << "x";
            paths.push_back(p);
        }
        std::string error;
        session_->add_selected(paths, error);
        view.frame();
        Element* status = view.element("status");
        EXPECT_EQ(status->inner_text(), c.status);
        EXPECT_EQ(status->is_class_set("rejected"), c.rejected_class);
        EXPECT_TRUE(status->is_class_set("failed"));  // drawn in the refusal's red all the same
        EXPECT_TRUE(view.element("rows")->children()[0]->is_class_set("provided"));
        start_over();
    }
}

// A refused set: the row its reason names shows a cross and is marked rejected, the others keep their ticks, and
// the reason stands on the status line in the refusal's colour; drawn against its golden picture.
TEST_F(ViewTest, ARefusedDiskRowShowsItIsRejected) {
    ViewOptions options;
    options.width = 600;
    options.height = 400;
    View& view = open(options, [](const std::vector<StagedFile>&) { return std::string("Disk.1 has the wrong size"); });
    pick({"Disk.1", "Disk.2", "Disk.3"});
    view.frame();  // validates: refused
    view.frame();
    ASSERT_EQ(session_->status(), SessionStatus::rejected);
    const auto& rows = view.element("rows")->children();
    EXPECT_TRUE(rows[0]->is_class_set("rejected"));
    EXPECT_EQ(rows[0]->children()[0]->inner_text(), "\xE2\x9C\x97");
    EXPECT_FALSE(rows[1]->is_class_set("rejected"));
    EXPECT_EQ(rows[1]->children()[0]->inner_text(), "\xE2\x9C\x93");
    EXPECT_EQ(view.element("status")->inner_text(), "Disk.1 has the wrong size");
    test_support::Image actual;
    ASSERT_TRUE(view.capture(actual.argb, actual.width, actual.height));
    const std::string mismatch =
        test_support::golden_mismatch(std::string(GOLDEN_DIR) + "/setup_600x400_rejected.png", actual,
                                      std::string(GOLDEN_ACTUAL_DIR) + "/setup_600x400_rejected.png");
    EXPECT_TRUE(mismatch.empty()) << mismatch;
}

// The fullest screen there is (a refused set: all three buttons and a long reason on the status line) at window
// sizes from the smallest the view allows (320 x 240) up, at pixel ratios 1 and 2: every button and the status line
// lie wholly inside the window.
TEST_F(ViewTest, EveryButtonIsInsideTheWindowAtEverySizeTheViewAllows) {
    const std::string reason = "Original-disks.zip holds a file whose name is not allowed";
    for (int ratio : {1, 2}) {
        for (int width : {320, 360, 400, 480, 560, 640, 720, 800, 960, 1280, 1600}) {
            for (int height :
                 {240, 270, 300, 330, 360, 400, 440, 480, 500, 520, 540, 560, 600, 640, 680, 700, 720, 800, 900}) {
                if (width < 320 * ratio || height < 240 * ratio) continue;  // below the smallest window
                const std::string name =
                    std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(ratio);
                ViewOptions options;
                options.width = width;
                options.height = height;
                options.scale = static_cast<float>(ratio);
                View& view = open(options, [&](const std::vector<StagedFile>&) { return reason; });
                pick({"Disk.1", "Disk.2", "Disk.3"});
                view.frame();  // validates: refused
                view.frame();
                ASSERT_EQ(session_->status(), SessionStatus::rejected) << name;
                for (const char* id : {"browse", "start", "again", "status"}) {
                    const LayoutBox* b = view.box(id);
                    ASSERT_NE(b, nullptr) << name << " " << id;
                    EXPECT_GE(b->x, 0) << name << " " << id;
                    EXPECT_GE(b->y, 0) << name << " " << id;
                    EXPECT_LE(b->x + b->width, static_cast<float>(width)) << name << " " << id;
                    EXPECT_LE(b->y + b->height, static_cast<float>(height)) << name << " " << id;
                    EXPECT_GT(b->height, 0) << name << " " << id;
                }
                start_over();
            }
        }
    }
}

// One refused set in one window whose pixel ratio goes from 1 to 2 and back, as moving the window between displays
// of two scales does: the status is cut again for each ratio (whole at 1, shortened at 2), and every button stays
// inside the window each time.
TEST_F(ViewTest, TheStatusIsFittedAgainWhenOnlyThePixelRatioChanges) {
    const std::string reason =
        "This build has no disk identity, so it accepts no disks: build it with your disks' sizes and digests "
        "(README, \"Disk identity\") or name the disks on the command line.";
    ViewOptions options;
    options.width = 640;
    options.height = 480;
    options.scale = 1;
    View& view = open(options, [&](const std::vector<StagedFile>&) { return reason; });
    pick({"Disk.1", "Disk.2", "Disk.3"});
    view.frame();  // validates: refused
    ASSERT_EQ(session_->status(), SessionStatus::rejected);
    for (const float ratio : {1.0f, 2.0f, 1.0f}) {
        SCOPED_TRACE(ratio);
        view.set_scale(ratio);
        view.frame();
        ASSERT_EQ(view.pixel_ratio(), ratio);
        ASSERT_EQ(view.context_width(), 640);
        ASSERT_EQ(view.context_height(), 480);
        for (const char* id : {"browse", "start", "again", "status"}) {
            const LayoutBox* b = view.box(id);
            ASSERT_NE(b, nullptr) << id;
            EXPECT_GE(b->y, 0) << id;
            EXPECT_LE(b->x + b->width, 640.0f) << id;
            EXPECT_LE(b->y + b->height, 480.0f) << id;
            EXPECT_GT(b->height, 0) << id;
        }
        const std::string shown = view.element("status")->inner_text();
        if (ratio == 1.0f) {
            EXPECT_EQ(shown, reason);
        } else {
            EXPECT_NE(shown, reason);
            EXPECT_EQ(shown.substr(shown.size() - 3), "\xE2\x80\xA6") << shown;
        }
    }
}

// The longest texts the status line can be given: the missing file chooser's four lines with SDL's own reason, a
// build without a disk identity, and a stray file whose name is as long as a file name can be. At the smallest
// window and at short and narrow ones, at pixel ratios 1 and 2, every button stays wholly inside the window, and so
// does the status line, shortened to what fits with an ellipsis at its end.
TEST_F(ViewTest, EveryButtonStaysInsideTheSmallestWindowWhateverTheStatusSays) {
    const std::string chooser =
        "No file chooser is available: install zenity or xdg-desktop-portal-gtk, then choose files again (File "
        "dialog driver unsupported (supported values for SDL_HINT_FILE_DIALOG_DRIVER are 'zenity' and 'portal')).";
    const std::string identity =
        "This build has no disk identity, so it accepts no disks: build it with your disks' sizes and digests "
        "(README, \"Disk identity\") or name the disks on the command line.";
    std::string name;  // 255 bytes, the most a file name holds, in two-byte characters
    for (int i = 0; i < 127; ++i) name += "\xC3\xA9";
    const std::string stray = "the selection contains a file that is not part of the set: " + name + "x";
    const std::string ellipsis = "\xE2\x80\xA6";
    for (const std::string* reason : {&chooser, &identity, &stray}) {
        for (int ratio : {1, 2}) {
            for (const auto& [width, height] : {std::pair{320, 240}, {320, 300}, {400, 240}, {960, 240}, {320, 540}}) {
                const int w = width * ratio, h = height * ratio;
                const std::string name = reason->substr(0, 12) + " " + std::to_string(w) + "x" + std::to_string(h);
                ViewOptions options;
                options.width = w;
                options.height = h;
                options.scale = static_cast<float>(ratio);
                View& view = open(options, [&](const std::vector<StagedFile>&) { return *reason; });
                pick({"Disk.1", "Disk.2", "Disk.3"});
                view.frame();  // validates: refused
                view.frame();
                ASSERT_EQ(session_->status(), SessionStatus::rejected) << name;
                for (const char* id : {"browse", "start", "again", "status"}) {
                    const LayoutBox* b = view.box(id);
                    ASSERT_NE(b, nullptr) << name << " " << id;
                    EXPECT_GE(b->y, 0) << name << " " << id;
                    EXPECT_LE(b->x + b->width, static_cast<float>(w)) << name << " " << id;
                    EXPECT_LE(b->y + b->height, static_cast<float>(h)) << name << " " << id;
                    EXPECT_GT(b->height, 0) << name << " " << id;
                }
                // What is shown is the reason itself, or its beginning cut at a character and marked as cut.
                const std::string shown = view.element("status")->inner_text();
                EXPECT_EQ(session_->message(), *reason) << name;
                if (shown != *reason) {
                    ASSERT_GT(shown.size(), ellipsis.size()) << name;
                    const std::string kept = shown.substr(0, shown.size() - ellipsis.size());
                    EXPECT_EQ(shown.substr(kept.size()), ellipsis) << name;
                    EXPECT_EQ(reason->rfind(kept, 0), 0u) << name << ": " << shown;
                    EXPECT_NE(static_cast<unsigned char>(kept.back()) & 0xC0, 0xC0) << name << ": " << shown;
                }
                start_over();
            }
        }
    }
}

// The smallest window after a refusal, when "Choose different files" found no file chooser: the four lines it
// says are cut to fit, and all three buttons show; against its golden picture.
TEST_F(ViewTest, DrawsTheSmallestWindowWithTheLongestStatusAsItsGoldenPicture) {
    ViewOptions options;
    options.width = 320;
    options.height = 240;
    View& view = open(options, [](const std::vector<StagedFile>&) { return std::string("Disk.1 has the wrong size"); });
    pick({"Disk.1", "Disk.2", "Disk.3"});
    view.frame();  // validates: refused
    ASSERT_EQ(session_->status(), SessionStatus::rejected);
    session_->set_message(
        "No file chooser is available: install zenity or xdg-desktop-portal-gtk, then choose files again (File "
        "dialog driver unsupported (supported values for SDL_HINT_FILE_DIALOG_DRIVER are 'zenity' and 'portal')).",
        true);
    view.frame();
    test_support::Image actual;
    ASSERT_TRUE(view.capture(actual.argb, actual.width, actual.height));
    const std::string mismatch =
        test_support::golden_mismatch(std::string(GOLDEN_DIR) + "/setup_320x240_no_chooser.png", actual,
                                      std::string(GOLDEN_ACTUAL_DIR) + "/setup_320x240_no_chooser.png");
    EXPECT_TRUE(mismatch.empty()) << mismatch;
}

// The smallest window the view allows, with a refused set, against its golden picture.
TEST_F(ViewTest, DrawsTheSmallestWindowAsItsGoldenPicture) {
    ViewOptions options;
    options.width = 100;  // raised to the smallest size
    options.height = 100;
    View& view = open(options, [](const std::vector<StagedFile>&) { return std::string("Disk.1 has the wrong size"); });
    pick({"Disk.1", "Disk.2", "Disk.3"});
    view.frame();
    view.frame();
    ASSERT_EQ(session_->status(), SessionStatus::rejected);
    test_support::Image actual;
    ASSERT_TRUE(view.capture(actual.argb, actual.width, actual.height));
    EXPECT_EQ(actual.width, 320);
    EXPECT_EQ(actual.height, 240);
    const std::string mismatch =
        test_support::golden_mismatch(std::string(GOLDEN_DIR) + "/setup_320x240_rejected.png", actual,
                                      std::string(GOLDEN_ACTUAL_DIR) + "/setup_320x240_rejected.png");
    EXPECT_TRUE(mismatch.empty()) << mismatch;
}

// While input is blocked (a file dialog is up) keys do nothing; once unblocked, keys made before are dropped too
// and new ones act again. Closing the window is never blocked.
TEST_F(ViewTest, BlockedInputIsDroppedAndStaysDroppedAfterwards) {
    View& view = open();
    view.block_input(true);
    push_key(SDLK_RETURN);
    view.frame();
    EXPECT_TRUE(view.poll().empty());
    push_key(SDLK_ESCAPE);  // pressed while blocked, still queued when the block ends
    view.block_input(false);
    view.frame();
    EXPECT_TRUE(view.poll().empty());
    view.block_input(true);
    SDL_Event close{};
    close.type = SDL_EVENT_WINDOW_CLOSE_REQUESTED;
    ASSERT_TRUE(SDL_PushEvent(&close));
    view.frame();
    EXPECT_EQ(view.poll(), std::vector<ViewAction>{ViewAction::dismiss});
    view.block_input(false);
    ASSERT_TRUE(View::post_key_press(SDLK_RETURN));
    view.frame();
    EXPECT_EQ(view.poll(), std::vector<ViewAction>{ViewAction::choose_files});
}
