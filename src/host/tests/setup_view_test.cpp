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
        const float x = box->x + box->width / 2, y = box->y + box->height / 2;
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
    const Element* row = view.element("rows")->children()[1].get();
    EXPECT_TRUE(row->is_class_set("provided"));
    EXPECT_EQ(row->children()[0]->inner_text(), "\xE2\x9C\x93");
    EXPECT_EQ(row->children()[1]->inner_text(), "Original disk 2 (Disk.2)");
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
        view_.reset();
        session_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root_ / "staging", ignored);
        std::filesystem::remove_all(root_ / "picked", ignored);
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
        const float x = static_cast<float>(index % shot.width) + 4, y = static_cast<float>(index / shot.width) + 4;
        SDL_Event e{};
        e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.down = true;
        e.button.x = x;
        e.button.y = y;
        ASSERT_TRUE(SDL_PushEvent(&e));
        e.type = SDL_EVENT_MOUSE_BUTTON_UP;
        e.button.down = false;
        ASSERT_TRUE(SDL_PushEvent(&e));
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
