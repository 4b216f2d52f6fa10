// The setup flow with its screen drawn offscreen (SDL's offscreen video driver), fed by a picker stand-in,
// installing fixture disks through the real validation; and the desktop entry, which starts without video
// when the remembered set is still valid.
#include "platform/setup_flow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <sys/stat.h>

#include "app/game_log.h"
#include "host/key_codes.h"
#include "host/setup_view.h"
#include "kestov/platform.hpp"
#include "platform/disk_selection_store.h"
#include "support/fixture_disks.h"
#include "support/zip_writer.h"
#include "testing/child_process.h"

namespace fs = std::filesystem;
using namespace tolvercast::platform;

namespace {

const char* const kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class SetupFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::ifstream(kFont).is_open()) GTEST_SKIP() << "fonts-dejavu-core is not installed";
        char pattern[] = "/tmp/setup-flow-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        data_ = root_ / "data";
    }
    void TearDown() override {
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
    }

    SetupFlowOptions options(std::function<void(PickCompletion)> picker = [](PickCompletion done) { done({}); }) {
        return {std::move(picker), data_ / "setup", data_, kFont};
    }

    std::vector<fs::path> disks(std::initializer_list<int> which, const char* folder = "picked") {
        std::vector<fs::path> out;
        for (int i : which) {
            out.push_back(
                fixture_disks::write(root_ / folder / ("Disk." + std::to_string(i + 1)), static_cast<std::size_t>(i)));
        }
        return out;
    }

    // Disk.2's bytes under the name Disk.1: the identity test refuses the set.
    std::vector<fs::path> mislabelled_set() {
        std::vector<fs::path> picked = disks({1, 1, 2});
        fs::rename(picked[0], root_ / "picked" / "Disk.1");
        picked[0] = root_ / "picked" / "Disk.1";
        picked[1] = fixture_disks::write(root_ / "picked" / "Disk.2", 1);
        return picked;
    }

    // Runs the flow until it stops asking for another step (the view on its own may take a few).
    static void run_to_end(SetupFlow& flow) {
        for (int i = 0; i < 100 && flow.step(); ++i) {
        }
    }

    std::vector<ZipItem> disk_items(const std::string& prefix = "") const {
        std::vector<ZipItem> items;
        for (std::size_t i = 0; i < 3; ++i)
            items.push_back({prefix + "Disk." + std::to_string(i + 1), fixture_disks::bytes(i)});
        return items;
    }

    fs::path root_, data_;
};

// The colour of the status line's failures and refusals: #ff6b6b.
constexpr std::uint32_t kFailureRed = 0xFFFF6B6Bu;
// The status line's plain colour: #8b93a7.
constexpr std::uint32_t kPlainGrey = 0xFF8B93A7u;

// How many pixels of `colour` the view shows inside the status line's box.
int status_pixels(setup_ui::View& view, std::uint32_t colour) {
    std::vector<std::uint32_t> pixels;
    int width = 0, height = 0;
    if (!view.capture(pixels, width, height)) return -1;
    const setup_ui::LayoutBox* box = view.box("status");
    if (box == nullptr) return -1;
    int count = 0;
    for (int y = std::max(0, static_cast<int>(box->y)); y < std::min(height, static_cast<int>(box->y + box->height));
         ++y) {
        for (int x = std::max(0, static_cast<int>(box->x)); x < std::min(width, static_cast<int>(box->x + box->width));
             ++x) {
            count +=
                pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] ==
                        colour
                    ? 1
                    : 0;
        }
    }
    return count;
}

}  // namespace

TEST_F(SetupFlowTest, ADeliveredSetIsInstalledAndReadBack) {
    fs::create_directories(data_ / "setup" / "setup-old");
    SetupFlow flow(options(), true);
    ASSERT_TRUE(flow.open()) << flow.error();
    EXPECT_FALSE(fs::exists(data_ / "setup" / "setup-old"));  // stale session folders go at open
    EXPECT_TRUE(flow.step());
    flow.deliver(disks({0, 1}));
    EXPECT_TRUE(flow.step());
    EXPECT_EQ(flow.error(), "Still needed: Disk.3");
    flow.deliver(disks({2}));
    EXPECT_FALSE(flow.step());
    ASSERT_TRUE(flow.accepted()) << flow.error();
    DiskPaths committed;
    std::string error;
    ASSERT_TRUE(committed_disks(data_, committed, error));
    EXPECT_EQ(flow.disks(), committed);
    for (const fs::path& p : flow.disks()) {
        EXPECT_EQ(p.string().rfind(data_.string(), 0), 0u) << p;  // the installed copies, not the staged ones
        EXPECT_EQ(p.string().find("/setup/"), std::string::npos) << p;
    }
    EXPECT_FALSE(flow.step());
}

// "Choose different files" after a refusal: the newly picked Disk.1 takes the refused one's place, and the set is
// validated again. Meanwhile the refused row shows it.
TEST_F(SetupFlowTest, ARefusedDiskIsReplacedByTheNextPickOfItsName) {
    SetupFlow flow(options(), true);
    ASSERT_TRUE(flow.open()) << flow.error();
    std::vector<fs::path> picked = disks({1, 2});
    picked.push_back(root_ / "short" / "Disk.1");
    fixture_disks::write_file(picked.back(), "not a disk");
    flow.deliver(picked);
    EXPECT_TRUE(flow.step());
    EXPECT_EQ(flow.session().status(), setup_ui::SessionStatus::rejected);
    EXPECT_EQ(flow.session().message(), "Disk.1 has the wrong size");
    EXPECT_TRUE(flow.session().entries()[0].rejected);
    EXPECT_FALSE(flow.session().entries()[1].rejected);
    flow.deliver(disks({0}, "again"));
    EXPECT_FALSE(flow.step());
    EXPECT_TRUE(flow.accepted()) << flow.error();
}

// Each way a pick can fail says so on the screen's status line, naming the player's file and never the private
// staging copy, and the screen runs on. Sizes above the limit are sparse files.
TEST_F(SetupFlowTest, StagingAndValidationFailuresShowOnTheStatusLine) {
    const fs::path picked = root_ / "odd";
    fs::create_directories(picked / "folder" / "Disk.1");
    ASSERT_EQ(::mkfifo((picked / "Disk.1").c_str(), 0600), 0);
    fixture_disks::write_file(picked / "big" / "Disk.2", "");
    fs::resize_file(picked / "big" / "Disk.2", 67108865);
    fixture_disks::write_file(picked / "huge.zip", "");
    fs::resize_file(picked / "huge.zip", 67108865);
    fixture_disks::write_file(picked / "empty.zip", "");
    fixture_disks::write_file(picked / "disk.3", "wrong case");
    const struct {
        std::vector<fs::path> paths;
        std::string line;
    } cases[] = {
        {{picked / "Disk.1"}, "the selected file could not be read: Disk.1"},
        {{picked / "folder" / "Disk.1"}, "the selected file could not be read: Disk.1"},
        {{picked / "big" / "Disk.2"}, "the selected file is larger than this setup accepts: Disk.2"},
        {{picked / "disk.3"}, "the selection contains a file that is not part of the set: disk.3"},
        {{picked / "huge.zip"}, "the selected file is larger than this setup accepts: huge.zip"},
        {{picked / "empty.zip"}, "empty.zip is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        SetupFlow flow(options(), true);
        ASSERT_TRUE(flow.open()) << flow.error();
        flow.deliver(disks({0}));
        EXPECT_TRUE(flow.step());
        flow.deliver(c.paths);
        EXPECT_TRUE(flow.step());
        EXPECT_EQ(flow.session().message(), c.line);
        EXPECT_EQ(flow.session().message().find(data_.string()), std::string::npos);
        // What was staged before stays, unless one archive took its place.
        EXPECT_EQ(flow.session().entries()[0].provided, c.line.find("empty.zip") == std::string::npos);
        EXPECT_TRUE(flow.view().running());
    }
}

// No file chooser at all (no portal, no zenity): SDL's real dialog fails, and the screen says so with what to
// install; a key pressed while the dialog was being asked for does not open it again.
TEST_F(SetupFlowTest, AFailedFileDialogSaysWhatToInstallAndSwallowsKeysMeanwhile) {
    ::setenv("SDL_FILE_DIALOG_DRIVER", "none", 1);
    int asked = 0;
    SetupFlow flow(options([&](const PickCompletion& done) {
                       ++asked;
                       desktop_pick_files(done);
                   }),
                   true);
    ASSERT_TRUE(flow.open()) << flow.error();
    flow.view().queue(setup_ui::ViewAction::choose_files);
    ASSERT_TRUE(setup_ui::View::post_key_press(kKeyReturn));  // made before the dialog's answer is taken
    EXPECT_TRUE(flow.step());
    EXPECT_TRUE(flow.step());
    ::unsetenv("SDL_FILE_DIALOG_DRIVER");
    EXPECT_EQ(asked, 1);
    const std::string line = flow.session().message();
    const std::string advice =
        "No file chooser is available: install zenity or xdg-desktop-portal-gtk, then choose files again (";
    EXPECT_EQ(line.rfind(advice, 0), 0u) << line;
    EXPECT_GT(line.size(), advice.size() + 2) << line;  // SDL's reason
    EXPECT_EQ(line.back(), '.') << line;
    EXPECT_EQ(flow.error(), line);
    EXPECT_TRUE(flow.view().running());
}

// An asynchronous picker: keys and clicks while its dialog is up do nothing; afterwards they work again.
TEST_F(SetupFlowTest, InputWhileTheDialogIsUpIsIgnored) {
    int asked = 0;
    PickCompletion later;
    SetupFlow flow(options([&](const PickCompletion& done) {
                       ++asked;
                       later = done;
                   }),
                   true);
    ASSERT_TRUE(flow.open()) << flow.error();
    flow.view().queue(setup_ui::ViewAction::choose_files);
    EXPECT_TRUE(flow.step());
    ASSERT_TRUE(setup_ui::View::post_key_press(kKeyEscape));  // would dismiss the screen
    EXPECT_TRUE(flow.step());
    later({});
    EXPECT_TRUE(flow.step());
    EXPECT_TRUE(flow.step());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(flow.view().running());
    ASSERT_TRUE(setup_ui::View::post_key_press(kKeyReturn));  // after the dialog: a key asks again
    EXPECT_TRUE(flow.step());
    EXPECT_TRUE(flow.step());
    EXPECT_EQ(asked, 2);
}

TEST_F(SetupFlowTest, OpenFailuresEndTheFlowWithTheirText) {
    SetupFlowOptions no_picker = options();
    no_picker.pick_files = nullptr;
    const SetupFlowResult none = run_setup_flow(std::move(no_picker), true);
    EXPECT_FALSE(none.accepted);
    EXPECT_EQ(none.error, "the platform does not provide a file picker");

    SetupFlowOptions bad_font = options();
    bad_font.font_path = root_ / "missing.ttf";
    std::string logged;
    const int level = tolvercast_log_level();
    tolvercast_log_configure(
        level,
        [](void* into, int at, const char* category, const char* message) {
            *static_cast<std::string*>(into) += std::to_string(at) + " " + category + ": " + message + "\n";
        },
        &logged);
    const SetupFlowResult font = run_setup_flow(std::move(bad_font), true);
    tolvercast_log_configure(level, nullptr, nullptr);
    EXPECT_FALSE(font.accepted);
    EXPECT_EQ(font.error, "the UI font could not be loaded: " + (root_ / "missing.ttf").string());
    EXPECT_NE(logged.find("4 setup: " + font.error + "\n"), std::string::npos) << logged;
}

// An asynchronous picker: the request stays busy until its delivery is taken, so choose actions meanwhile open
// no second dialog, and a cancel (an empty list) frees the picker again.
TEST_F(SetupFlowTest, ThePickerStaysBusyUntilItsDeliveryIsTaken) {
    int asked = 0;
    PickCompletion later;
    SetupFlow flow(options([&](PickCompletion done) {
                       ++asked;
                       later = std::move(done);
                   }),
                   true);
    ASSERT_TRUE(flow.open()) << flow.error();
    for (int i = 0; i < 3; ++i) {
        flow.view().queue(setup_ui::ViewAction::choose_files);
        EXPECT_TRUE(flow.step());
    }
    EXPECT_EQ(asked, 1);
    later({});  // cancelled
    EXPECT_TRUE(flow.step());
    flow.view().queue(setup_ui::ViewAction::choose_files);
    EXPECT_TRUE(flow.step());
    EXPECT_EQ(asked, 2);
    flow.view().queue(setup_ui::ViewAction::choose_files);
    EXPECT_TRUE(flow.step());
    EXPECT_EQ(asked, 2);
    std::thread worker([&] { later(disks({0, 1, 2})); });
    worker.join();
    flow.view().queue(setup_ui::ViewAction::choose_files);  // the delivered list is taken, not replaced
    EXPECT_FALSE(flow.step());
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(flow.accepted()) << flow.error();
}

TEST_F(SetupFlowTest, SetupConfigAsksForTheThreeDisks) {
    const setup_ui::Config c = setup_config();
    ASSERT_EQ(c.files.size(), 3u);
    EXPECT_EQ(c.files[1].id, "disk2");
    EXPECT_EQ(c.files[1].name, "Disk.2");
    EXPECT_EQ(c.files[1].label, "Original disk 2 (Disk.2)");
    EXPECT_TRUE(c.accept_archive);
    EXPECT_EQ(c.title, "Tolvercast setup");
}

TEST_F(SetupFlowTest, ChooseFilesAsksOncePerStepAndACancelKeepsTheScreen) {
    int asked = 0;
    std::vector<fs::path> answer;
    SetupFlow flow(options([&](PickCompletion done) {
                       ++asked;
                       done(answer);
                   }),
                   true);
    ASSERT_TRUE(flow.open()) << flow.error();
    flow.view().queue(setup_ui::ViewAction::choose_files);
    flow.view().queue(setup_ui::ViewAction::choose_files);
    EXPECT_TRUE(flow.step());  // cancelled: nothing staged, the screen runs on
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(flow.error(), "");
    EXPECT_EQ(flow.session().staging_directory(), "");
    answer = disks({0, 1, 2});
    flow.view().queue(setup_ui::ViewAction::choose_files);  // busy was cleared: a second request is made
    EXPECT_FALSE(flow.step());
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(flow.accepted()) << flow.error();
}

// Dismissed after a refusal of the chosen set, the flow ends with the refusal as its reason.
TEST_F(SetupFlowTest, DismissingAfterARefusalEndsTheFlowWithTheRefusal) {
    SetupFlow flow(options(), true);
    ASSERT_TRUE(flow.open()) << flow.error();
    const std::vector<fs::path> picked = mislabelled_set();
    flow.deliver(picked);
    EXPECT_TRUE(flow.step());
    EXPECT_EQ(flow.session().status(), setup_ui::SessionStatus::rejected);
    const std::string verdict = flow.session().message();
    ASSERT_FALSE(verdict.empty());
    flow.view().queue(setup_ui::ViewAction::start);  // a start on a rejected set validates nothing new
    EXPECT_TRUE(flow.step());
    flow.view().queue(setup_ui::ViewAction::dismiss);
    EXPECT_FALSE(flow.step());
    EXPECT_FALSE(flow.accepted());
    EXPECT_EQ(flow.error(), "the chosen disk set was refused: " + verdict);
    EXPECT_FALSE(flow.view().running());
}

// Why the remembered set was refused stands on the status line, in red and in the log's words, from the first
// frame; the screen closed without a set names it (the built program's test shows the close line). Without a refusal
// the status line is empty and a dismissal keeps its own text.
TEST_F(SetupFlowTest, ARememberedSetsRefusalIsOnTheStatusLineAndInTheCloseLine) {
    const std::string refusal = "the remembered disk set cannot be used: Disk.2 has the wrong size";
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "nothing remembered");
        SetupFlow flow(options(), true);
        if (refused) flow.set_remembered_refusal(refusal);
        ASSERT_TRUE(flow.open()) << flow.error();
        EXPECT_TRUE(flow.step());
        EXPECT_EQ(flow.session().message(), refused ? refusal : "");
        EXPECT_EQ(flow.session().failed(), refused);
        if (refused) {
            EXPECT_GT(status_pixels(flow.view(), kFailureRed), 20);
        } else {
            EXPECT_EQ(status_pixels(flow.view(), kFailureRed), 0);
        }
        ASSERT_TRUE(setup_ui::View::post_key_press(kKeyEscape));
        run_to_end(flow);
        EXPECT_FALSE(flow.accepted());
        EXPECT_EQ(flow.error(), refused ? refusal : "setup was dismissed before a disk set was provided");
    }
}

TEST_F(SetupFlowTest, APickerMayDeliverLaterFromAnotherThread) {
    std::thread worker;
    const std::vector<fs::path> chosen = disks({0, 1, 2});
    SetupFlow flow(options([&](PickCompletion done) {
                       worker = std::thread([done, chosen] {
                           std::this_thread::sleep_for(std::chrono::milliseconds(20));
                           done(chosen);
                       });
                   }),
                   true);
    ASSERT_TRUE(flow.open()) << flow.error();
    flow.view().queue(setup_ui::ViewAction::choose_files);
    int steps = 0;
    while (flow.step() && ++steps < 2000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    worker.join();
    EXPECT_TRUE(flow.accepted()) << flow.error();
}

// A remembered selection edited (or damaged) to name images in both install slots still starts the game, but used to
// refuse every install. A set that validates now replaces it, from loose rows or one ZIP: it goes into the first slot,
// the other slot and a player's own file the selection named stay untouched, and nothing is left in the import area.
TEST_F(SetupFlowTest, ASelectionSpanningBothSlotsIsReplacedByAGoodInstall) {
    for (const bool zip : {false, true}) {
        for (const bool own_file : {false, true}) {
            SCOPED_TRACE(std::string(zip ? "zip" : "loose") + (own_file ? ", with a player's own file" : ""));
            fs::remove_all(root_);
            const fs::path a = data_ / "disk-set-a";
            const fs::path b = data_ / "disk-set-b";
            for (std::size_t i = 0; i < 3; ++i) {
                const std::string name = "Disk." + std::to_string(i + 1);
                fixture_disks::write(a / name, i);
                fixture_disks::write(b / name, i);
            }
            const fs::path own = fixture_disks::write(root_ / "mine" / "Disk.3", 2);
            const std::string damaged = (a / "Disk.1").native() + "\n" + (b / "Disk.2").native() + "\n" +
                                        (own_file ? own : a / "Disk.3").native() + "\n";
            fixture_disks::write_file(data_ / "disk-selection.txt", damaged);

            SetupFlow flow(options(), true);
            ASSERT_TRUE(flow.open()) << flow.error();
            flow.deliver(zip ? std::vector<fs::path>{write_zip(root_ / "picked" / "disks.zip", disk_items("set/"))}
                             : disks({0, 1, 2}));
            run_to_end(flow);
            ASSERT_TRUE(flow.accepted()) << flow.session().message();
            const fs::path installed = zip ? a / "set" : a;
            EXPECT_EQ(flow.disks(), (DiskPaths{installed / "Disk.1", installed / "Disk.2", installed / "Disk.3"}));
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(test_support::read_text((b / ("Disk." + std::to_string(i + 1))).string()),
                          fixture_disks::bytes(i));
            }
            EXPECT_EQ(test_support::read_text(own.string()), fixture_disks::bytes(2));
            EXPECT_FALSE(fs::exists(data_ / "disk-import"));
            EXPECT_FALSE(fs::exists(data_ / "disk-set-a.retired"));
        }
    }
}

// An import abandoned by an earlier run (three copies of the player's disks) is gone once the setup screen has been
// open, even when the player then leaves with Escape.
TEST_F(SetupFlowTest, AnAbandonedImportLeavesNoCopies) {
    for (std::size_t i = 0; i < 3; ++i) {
        fixture_disks::write(data_ / "disk-import" / ("Disk." + std::to_string(i + 1)), i);
    }
    fixture_disks::write(data_ / "disk-import.kestov-stage" / "set" / "Disk.1", 0);
    {
        SetupFlow flow(options(), true);
        ASSERT_TRUE(flow.open()) << flow.error();
        flow.deliver(disks({0, 1}));
        EXPECT_TRUE(flow.step());
        ASSERT_TRUE(setup_ui::View::post_key_press(kKeyEscape));
        run_to_end(flow);
        EXPECT_FALSE(flow.accepted());
        EXPECT_EQ(flow.error(), "setup was dismissed before a disk set was provided");
    }
    EXPECT_FALSE(fs::exists(data_ / "disk-import"));
    EXPECT_FALSE(fs::exists(data_ / "disk-import.kestov-stage"));
}

// Archives the ZIP reader refuses: the status line says what is wrong in the player's words, naming the picked file,
// and nothing is left in the data folder's import area.
TEST_F(SetupFlowTest, ZipRefusalsAreToldInThePlayersWords) {
    std::vector<ZipItem> many = disk_items();
    for (int i = 0; i < 126; ++i) many.push_back({"extra/" + std::to_string(i), "x"});
    std::vector<ZipItem> swollen = disk_items();
    for (int i = 0; i < 5; ++i) swollen.push_back({"fill/" + std::to_string(i), std::string(3 << 20, '\0')});
    const std::string whole = zip_bytes(disk_items());
    const struct {
        const char* name;
        std::string bytes;
        std::string line;
    } cases[] = {
        {"empty.zip", "", "empty.zip is empty"},
        {"notes.zip", "plain text, not a ZIP\n", "notes.zip is not a ZIP archive"},
        // A self-extractor: a program in front of the archive, whose offsets then point short of its directory.
        {"installer.zip", "MZ" + std::string(4094, '\x90') + whole, "installer.zip is not a ZIP archive"},
        {"cut.zip", whole.substr(0, whole.size() - 40) + whole.substr(whole.size() - 22),
         "cut.zip is not a ZIP archive"},
        {"many.zip", zip_bytes(many), "many.zip holds too many files"},
        {"swollen.zip", zip_bytes(swollen), "swollen.zip unpacks to more than 16 MB"},
        {"big.zip", zip_bytes({{"Disk.1", fixture_disks::bytes(0)}, {"big.bin", std::string(5 << 20, '\0')}}),
         "big.zip unpacks to more than 4 MB"},
        {"climb.zip", zip_bytes({{"Disk.1", fixture_disks::bytes(0)}, {"../Disk.2", fixture_disks::bytes(1)}}),
         "climb.zip holds a file whose name is not allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const fs::path picked = root_ / "zips" / c.name;
        fixture_disks::write_file(picked, c.bytes);
        SetupFlow flow(options(), true);
        ASSERT_TRUE(flow.open()) << flow.error();
        flow.deliver({picked});
        EXPECT_TRUE(flow.step());
        EXPECT_EQ(flow.session().status(), setup_ui::SessionStatus::rejected);
        EXPECT_EQ(flow.session().message(), c.line);
        EXPECT_FALSE(fs::exists(data_ / "disk-import"));
        EXPECT_FALSE(fs::exists(data_ / "disk-import.kestov-stage"));
    }
}

// A pick that fails before validation is drawn in the same red as a refusal of the set, not in the plain grey.
TEST_F(SetupFlowTest, StagingFailuresAreRedLikeRefusals) {
    SetupFlow flow(options(), true);
    ASSERT_TRUE(flow.open()) << flow.error();
    fixture_disks::write_file(root_ / "odd" / "disk.3", "wrong case");
    flow.deliver({root_ / "odd" / "disk.3"});
    EXPECT_TRUE(flow.step());
    EXPECT_EQ(flow.session().status(), setup_ui::SessionStatus::collecting);
    EXPECT_EQ(flow.session().message(), "the selection contains a file that is not part of the set: disk.3");
    EXPECT_GT(status_pixels(flow.view(), kFailureRed), 20);
    EXPECT_EQ(status_pixels(flow.view(), kPlainGrey), 0);

    flow.deliver(disks({0, 1}));  // a plain line again: grey
    EXPECT_TRUE(flow.step());
    EXPECT_EQ(flow.session().message(), "Still needed: Disk.3");
    EXPECT_EQ(status_pixels(flow.view(), kFailureRed), 0);
    EXPECT_GT(status_pixels(flow.view(), kPlainGrey), 20);

    flow.deliver(mislabelled_set());  // a refusal: red
    EXPECT_TRUE(flow.step());
    EXPECT_EQ(flow.session().status(), setup_ui::SessionStatus::rejected);
    EXPECT_GT(status_pixels(flow.view(), kFailureRed), 20);
    EXPECT_EQ(status_pixels(flow.view(), kPlainGrey), 0);
}
