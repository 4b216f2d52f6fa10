#include "platform/setup_flow.h"

#include <mutex>
#include <utility>

#include "app/game_log.h"
#include "host/setup_view.h"
#include "platform/disk_selection_store.h"
#include "platform/staged_disk_validation.h"

namespace tolvercast::platform {

setup_ui::Config setup_config() {
    setup_ui::Config c;
    c.title = "Tolvercast setup";
    c.message = "Tolvercast needs your original Disk.1, Disk.2, and Disk.3 images.";
    c.hint = "or one ZIP archive containing all three";
    c.footer = "Your disks are copied into this device's private storage and never uploaded.";
    for (std::size_t i = 0; i < kDiskNames.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        const std::string name(kDiskNames[i]);
        c.files.push_back({"disk" + n, name, "Original disk " + n + " (" + name + ")"});
    }
    c.accept_archive = true;
    return c;
}

struct SetupFlow::Impl {
    SetupFlowOptions options;
    DiskSelectionStore store;
    setup_ui::Session session;
    setup_ui::View view;  // after the session: destroyed before it
    DiskPaths disks;
    std::string error;
    std::string refusal;  // the last refusal of a set, remembered or chosen, as the log says it
    std::mutex mutex;
    std::vector<std::filesystem::path> pending;
    std::string pending_failure;  // why the picker could not be shown, with `delivered`
    bool delivered = false;       // `pending` holds a completion's list (perhaps empty) not yet taken
    bool busy = false;
    bool opened = false;
    bool finished = false;
    bool accepted = false;

    Impl(SetupFlowOptions o, bool offscreen)
        : options(std::move(o)),
          store(options.data_directory),
          session(setup_config(), setup_ui::SessionOptions{options.staging_directory, 67108864},
                  [this](const std::vector<setup_ui::StagedFile>& staged) {
                      std::string verdict = validate_staged_disks(&store, staged);
                      // The screen may show only the start of a long reason; the log keeps it whole.
                      if (!verdict.empty()) {
                          refusal = "the chosen disk set was refused: " + verdict;
                          tolvercast_log_write(TOLVERCAST_LOG_ERROR, "setup", "%s", refusal.c_str());
                      }
                      return verdict;
                  }),
          view(session, view_options(options.font_path, offscreen)) {}

    static setup_ui::ViewOptions view_options(const std::filesystem::path& font, bool offscreen) {
        setup_ui::ViewOptions v;
        v.title = "Tolvercast setup";
        v.width = 960;
        v.height = 540;
        v.resizable = true;
        v.font_path = font.string();
        v.scale = 0;
        v.offscreen = offscreen;
        return v;
    }
};

SetupFlow::SetupFlow(SetupFlowOptions options, bool offscreen)
    : impl_(std::make_unique<Impl>(std::move(options), offscreen)) {}

SetupFlow::~SetupFlow() {
    impl_->view.close();
    // An install refused or cut short leaves no copies of the player's disks in the import area.
    std::string ignored;
    impl_->store.discard_import(ignored);
}

bool SetupFlow::open() {
    Impl& m = *impl_;
    if (!m.options.pick_files) {
        m.error = "the platform does not provide a file picker";
        m.finished = true;
        return false;
    }
    setup_ui::Session::discard_stale_staging(m.options.staging_directory);
    std::string ignored;  // what an earlier run left in the import area; a new install clears it again anyway
    m.store.discard_import(ignored);
    if (m.view.open()) {
        m.opened = true;
        // The player sees why the screen asks again, in the log's words; on a build that accepts no disks, that
        // before choosing any.
        if (!m.refusal.empty()) {
            m.session.set_message(m.refusal, true);
        } else if (!identity_configured()) {
            m.session.set_message(std::string(kNoIdentityText), true);
        }
        return true;
    }
    m.error = m.view.last_error();
    m.finished = true;
    return false;
}

bool SetupFlow::step() {
    Impl& m = *impl_;
    if (m.finished) return false;
    for (const setup_ui::ViewAction action : m.view.poll()) {
        switch (action) {
        case setup_ui::ViewAction::start:
            if (m.session.status() == setup_ui::SessionStatus::accepted) m.view.finish();
            m.session.validate_if_ready();
            break;
        case setup_ui::ViewAction::dismiss:
            // After a refusal, the refusal is why there is no set.
            m.error = m.refusal.empty() ? "setup was dismissed before a disk set was provided" : m.refusal;
            m.view.finish();
            break;
        case setup_ui::ViewAction::choose_files: {
            bool was_busy = false;
            {
                std::lock_guard lock(m.mutex);
                was_busy = m.busy;
                if (!was_busy) {
                    m.busy = true;
                    tolvercast_log_write(TOLVERCAST_LOG_INFO, "setup", "asking the platform for the disk images");
                }
            }
            if (!was_busy) {
                // What the player does in the setup window while the dialog is up is not meant for it.
                m.view.block_input(true);
                m.options.pick_files(
                    PickCompletion([this](const std::vector<std::filesystem::path>& paths) { deliver(paths); },
                                   [this](const std::string& why) { deliver_failure(why); }));
            }
            break;
        }
        default: break;
        }
    }
    // A picker may deliver later from another thread: the request stays busy until its list is taken, so a
    // second dialog cannot open meanwhile.
    std::vector<std::filesystem::path> taken;
    std::string failure;
    bool answered = false;
    {
        std::lock_guard lock(m.mutex);
        if (m.delivered) {
            taken = std::move(m.pending);
            m.pending.clear();
            failure = std::move(m.pending_failure);
            m.pending_failure.clear();
            m.delivered = false;
            m.busy = false;
            answered = true;
        }
    }
    if (answered) m.view.block_input(false);
    if (!failure.empty()) {
        // What to do first: on a small window the end of a long status line may be cut.
        const std::string line =
            "No file chooser is available: install zenity or xdg-desktop-portal-gtk, then "
            "choose files again (" +
            failure + ").";
        tolvercast_log_write(TOLVERCAST_LOG_ERROR, "setup", "%s", line.c_str());
        m.session.set_message(line, true);
        m.error = line;
    }
    if (!taken.empty()) {
        std::string message;
        const std::size_t staged = m.session.add_selected(taken, message);
        if (staged == 0) {
            tolvercast_log_write(TOLVERCAST_LOG_ERROR, "setup", "%s", message.c_str());
        } else if (!message.empty()) {
            tolvercast_log_write(TOLVERCAST_LOG_INFO, "setup", "%s", message.c_str());
        }
        if (!message.empty()) m.error = message;
    }
    m.session.validate_if_ready();
    if (m.session.status() == setup_ui::SessionStatus::accepted) {
        m.view.frame();
        m.view.finish();
        std::string error;
        if (committed_disks(m.options.data_directory, m.disks, error)) {
            m.finished = true;
            m.accepted = true;
        } else {
            m.error = error;
            m.finished = true;
        }
        return false;
    }
    m.view.frame();
    if (m.view.running()) return true;
    m.finished = true;
    if (m.error.empty()) m.error = m.refusal.empty() ? "no disk set was provided" : m.refusal;
    return false;
}

void SetupFlow::deliver(const std::vector<std::filesystem::path>& paths) {
    std::lock_guard lock(impl_->mutex);
    impl_->pending = paths;
    impl_->pending_failure.clear();
    impl_->delivered = true;
}

void SetupFlow::set_remembered_refusal(std::string refusal) {
    impl_->refusal = std::move(refusal);
    if (impl_->opened && !impl_->refusal.empty()) impl_->session.set_message(impl_->refusal, true);
}

void SetupFlow::deliver_failure(const std::string& why) {
    std::lock_guard lock(impl_->mutex);
    impl_->pending.clear();
    impl_->pending_failure = why.empty() ? "the file dialog failed" : why;
    impl_->delivered = true;
}

bool SetupFlow::accepted() const { return impl_->accepted; }

const DiskPaths& SetupFlow::disks() const { return impl_->disks; }

const std::string& SetupFlow::error() const { return impl_->error; }

setup_ui::Session& SetupFlow::session() { return impl_->session; }

setup_ui::View& SetupFlow::view() { return impl_->view; }

SetupFlowResult run_setup_flow(SetupFlowOptions options, bool offscreen, std::string refusal) {
    SetupFlowResult result;
    {
        SetupFlow flow(std::move(options), offscreen);
        flow.set_remembered_refusal(std::move(refusal));
        if (flow.open()) {
            tolvercast_log_write(TOLVERCAST_LOG_INFO, "setup", "the setup screen is open");
            while (flow.step()) {
            }
            // The program ends with status 1 after this: the player is told why.
            if (!flow.accepted()) {
                tolvercast_log_write(TOLVERCAST_LOG_ERROR, "setup",
                                     "the setup screen closed without a disk set (%s); name Disk.1 to Disk.3 on the "
                                     "command line or start again to choose them",
                                     flow.error().empty() ? "no disk set was provided" : flow.error().c_str());
            }
        } else {
            tolvercast_log_write(TOLVERCAST_LOG_ERROR, "setup", "%s", flow.error().c_str());
        }
        if (flow.accepted()) {
            result.accepted = true;
            result.disks = flow.disks();
        } else {
            result.error = flow.error();
        }
    }
    return result;
}

SetupFlowResult run_setup_flow(std::function<void(PickCompletion)> pick_files,
                               const std::filesystem::path& staging_directory,
                               const std::filesystem::path& data_directory, std::string refusal) {
    return run_setup_flow(SetupFlowOptions{std::move(pick_files), staging_directory, data_directory, {}}, false,
                          std::move(refusal));
}

}  // namespace tolvercast::platform
