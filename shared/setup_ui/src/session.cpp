#include "setup_ui/session.h"

#include "kestov/player_file.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <system_error>
#include <utility>

namespace setup_ui {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFolderPrefix = "setup-";
constexpr std::string_view kArchiveSuffix = ".zip";

// Eight characters of kAlphabet, freshly seeded from the system's random device on every call.
std::string random_suffix() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    std::mt19937 generator(seed);
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string out;
    for (int i = 0; i < 8; ++i) out += kAlphabet[pick(generator)];
    return out;
}

bool is_archive_name(const std::string& name) {
    return name.size() >= kArchiveSuffix.size() + 1 && name.ends_with(kArchiveSuffix);
}

bool name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// True when `text` holds `name` as a word of its own ("Disk.1 has the wrong size" names Disk.1, not Disk.10).
bool names(std::string_view text, std::string_view name) {
    if (name.empty()) return false;
    for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        const std::size_t after = at + name.size();
        if ((at == 0 || !name_character(text[at - 1])) && (after == text.size() || !name_character(text[after])) &&
            !(after + 1 < text.size() && text[after] == '.' && name_character(text[after + 1]))) {
            return true;
        }
    }
    return false;
}

}  // namespace

struct Session::Impl {
    Config config;
    SessionOptions options;
    Validator validator;
    std::vector<FileEntry> entries;
    std::vector<StagedFile> staged;
    SessionStatus status = SessionStatus::collecting;
    std::string message;
    std::string staging_dir;
    std::string verdict;  // the validator's refusal while the status is rejected
    std::string failure;  // the last failure put on the status line; it counts while the line still says it
    double progress = 0.0;
    bool validating = false;

    bool ensure_staging() {
        if (!staging_dir.empty()) return true;
        std::error_code ec;
        // A link there would put the copies, and later the clean-up, outside the data folder.
        if (fs::is_symlink(fs::symlink_status(options.staging_root, ec))) {
            message = "The setup area could not be created: " + options.staging_root.string() + " is a symbolic link";
            return false;
        }
        fs::create_directories(options.staging_root, ec);
        if (ec) {
            message = "The setup area could not be created: " + ec.message();
            return false;
        }
        const fs::path folder = options.staging_root / (std::string(kFolderPrefix) + random_suffix());
        fs::create_directory(folder, ec);
        if (ec) {
            message = "The setup area could not be created: " + ec.message();
            return false;
        }
        staging_dir = folder.string();
        return true;
    }

    // Failures name the picked file as the player knows it, never the private copy.
    bool stage_file(const FileSpec& spec, const fs::path& source, bool archive, std::string& error) {
        const std::string picked = source.filename().string();
        // Read whole and written whole: never a FIFO or device, never more than the setup accepts, and a row's
        // name only ever holds a whole copy.
        const kestov::player_file::ReadResult read = kestov::player_file::read(source, options.max_file_bytes);
        if (read.status != kestov::player_file::ReadStatus::loaded) {
            error = read.too_large ? "the selected file is larger than this setup accepts: " + picked
                                   : "the selected file could not be read: " + picked;
            return false;
        }
        const std::string name = archive ? "archive-" + random_suffix() + std::string(kArchiveSuffix) : spec.name;
        const fs::path target = fs::path(staging_dir) / name;
        std::string failure;
        if (!kestov::player_file::write(target, read.bytes, failure)) {
            error = "the selected file could not be copied: " + picked + " (" + failure + ")";
            return false;
        }
        staged.push_back(StagedFile{spec.id, spec.name, spec.label, target, read.bytes.size(), archive});
        return true;
    }

    // Forgets the staged files `drop` picks, with their copies, unless a copy is also the path of a file kept.
    template <typename Drop>
    void unstage(const Drop& drop) {
        std::vector<StagedFile> kept;
        std::vector<fs::path> gone;
        for (StagedFile& file : staged) {
            if (drop(file)) {
                gone.push_back(file.path);
            } else {
                kept.push_back(std::move(file));
            }
        }
        staged = std::move(kept);
        for (const fs::path& path : gone) {
            bool still_used = false;
            for (const StagedFile& file : staged) still_used = still_used || file.path == path;
            std::error_code ignored;
            if (!still_used) fs::remove(path, ignored);
        }
    }

    void leave_verdict() {
        verdict.clear();
        validating = false;
    }

    void recompute_rows() {
        for (FileEntry& entry : entries) {
            entry.provided = false;
            entry.size_bytes = 0;
        }
        for (const StagedFile& file : staged) {
            if (file.archive) continue;
            for (FileEntry& entry : entries) {
                if (entry.id != file.id) continue;
                entry.provided = true;
                entry.size_bytes = file.size_bytes;
            }
        }
        for (FileEntry& entry : entries) {
            entry.rejected = status == SessionStatus::rejected && entry.provided && names(verdict, entry.name);
        }
    }

    bool archive_staged() const {
        for (const StagedFile& file : staged) {
            if (file.archive) return true;
        }
        return false;
    }

    void refresh_ready() {
        std::size_t provided = entries.size();
        if (!archive_staged()) {
            if (entries.empty()) {
                message.clear();
                return;
            }
            provided = 0;
            for (const FileEntry& entry : entries) provided += entry.provided ? 1 : 0;
        }
        if (!entries.empty() && provided == entries.size()) {
            if (status != SessionStatus::accepted) status = SessionStatus::ready;
            message.clear();
        } else if (provided > 0) {
            message = "Still needed: ";
            bool first = true;
            for (const FileEntry& entry : entries) {
                if (entry.provided) continue;
                if (!first) message += ", ";
                message += entry.name;
                first = false;
            }
        } else {
            message.clear();
        }
    }

    void remove_staging() {
        if (staging_dir.empty()) return;
        std::error_code ignored;
        fs::remove_all(staging_dir, ignored);
        staging_dir.clear();
    }
};

Session::Session(Config config, SessionOptions options, Validator validator) : impl_(std::make_unique<Impl>()) {
    impl_->config = std::move(config);
    impl_->options = std::move(options);
    impl_->validator = std::move(validator);
    for (const FileSpec& spec : impl_->config.files)
        impl_->entries.push_back(FileEntry{spec.id, spec.name, spec.label});
}

Session::~Session() { impl_->remove_staging(); }

const Config& Session::config() const { return impl_->config; }
const std::vector<FileEntry>& Session::entries() const { return impl_->entries; }
SessionStatus Session::status() const { return impl_->status; }
const std::string& Session::message() const { return impl_->message; }
double Session::progress() const { return impl_->progress; }
const std::string& Session::staging_directory() const { return impl_->staging_dir; }

void Session::set_progress(double value) {
    // NaN has no place in 0..1; it counts as no progress.
    impl_->progress = std::isnan(value) ? 0.0 : std::min(1.0, std::max(0.0, value));
}

void Session::set_message(std::string text, bool failure) {
    impl_->message = std::move(text);
    impl_->failure = failure ? impl_->message : std::string();
}

bool Session::failed() const {
    const Impl& s = *impl_;
    return s.status == SessionStatus::rejected || (!s.message.empty() && s.message == s.failure);
}

std::size_t Session::add_selected(const std::vector<fs::path>& paths, std::string& error) {
    Impl& s = *impl_;
    error.clear();
    if (paths.empty()) {
        error = "no files were selected";
        return 0;
    }
    if (!s.ensure_staging()) {
        error = s.failure = s.message;
        return 0;
    }

    if (s.config.accept_archive && paths.size() == 1 && is_archive_name(paths[0].filename().string())) {
        // Staged beside what is there first: an archive that cannot be copied takes nothing away.
        const std::string name = paths[0].filename().string();
        if (!s.stage_file(FileSpec{"archive", name, name}, paths[0], true, error)) {
            s.message = s.failure = error;
            return 0;
        }
        const fs::path archive = s.staged.back().path;
        s.unstage([&archive](const StagedFile& file) { return file.path != archive; });
        s.leave_verdict();
        s.status = SessionStatus::ready;
        s.message.clear();
        s.recompute_rows();
        return 1;
    }

    std::size_t copied = 0;
    for (const fs::path& path : paths) {
        const std::string name = path.filename().string();
        const FileSpec* spec = nullptr;
        for (const FileSpec& candidate : s.config.files) {
            if (candidate.name == name) {
                spec = &candidate;
                break;
            }
        }
        if (spec == nullptr) {
            if (error.empty()) error = "the selection contains a file that is not part of the set: " + name;
            continue;
        }
        // The newest pick of a row wins ("Choose different files"); loose files take the place of an archive.
        // The copy goes over the row's old one only once it is whole.
        std::string problem;
        if (s.stage_file(*spec, path, false, problem)) {
            const std::size_t fresh = s.staged.size() - 1;
            std::size_t index = 0;
            s.unstage(
                [&](const StagedFile& file) { return index++ != fresh && (file.archive || file.id == spec->id); });
            ++copied;
        } else if (error.empty()) {
            error = problem;
        }
    }
    // A pick that copied nothing leaves a refused set as it was: validating it again would only repeat the refusal.
    if (copied > 0) {
        s.leave_verdict();
        if (s.status == SessionStatus::rejected) s.status = SessionStatus::collecting;
    }
    s.recompute_rows();
    if (copied > 0 && error.empty()) s.message.clear();
    if (s.status != SessionStatus::rejected) s.refresh_ready();
    if (!error.empty()) {
        s.message = s.failure = error;
        return copied;
    }
    if (s.status != SessionStatus::ready && s.status != SessionStatus::accepted) error = s.message;
    return copied;
}

void Session::validate_if_ready() {
    Impl& s = *impl_;
    if (s.status != SessionStatus::ready || s.validating) return;
    if (s.config.files.empty() && s.staged.empty()) return;
    s.validating = true;
    if (!s.validator) {
        s.status = SessionStatus::accepted;
        return;
    }
    std::string verdict = s.validator(s.staged);
    if (verdict.empty()) {
        s.status = SessionStatus::accepted;
        s.message = "Disk set accepted.";
    } else {
        s.status = SessionStatus::rejected;
        s.message = verdict;
        s.verdict = std::move(verdict);
        s.validating = false;
        s.recompute_rows();
    }
}

void Session::reset() {
    Impl& s = *impl_;
    s.remove_staging();
    s.staged.clear();
    s.leave_verdict();
    s.status = SessionStatus::collecting;
    s.message.clear();
    s.progress = 0.0;
    s.recompute_rows();
}

void Session::discard_stale_staging(const fs::path& root) {
    std::error_code ec;
    // Never followed: a link there would make the clean-up delete folders outside the data folder.
    if (fs::is_symlink(fs::symlink_status(root, ec))) return;
    fs::directory_iterator it(root, ec);
    if (ec) return;
    // Listed first and removed afterwards, so removal never disturbs the listing.
    std::vector<fs::path> stale;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().filename().string().starts_with(kFolderPrefix)) stale.push_back(it->path());
    }
    for (const fs::path& path : stale) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
}

}  // namespace setup_ui
