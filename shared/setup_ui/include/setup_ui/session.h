// The model behind the setup screen: the files it asks for, the picked files copied into a private session
// folder, and the validator's verdict on a complete set. Main thread only; nothing in it knows about disks
// beyond its one acceptance message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace setup_ui {

// One required file: a picked file fills the row when its file name equals `name` byte for byte.
struct FileSpec {
    std::string id;
    std::string name;
    std::string label;
};

struct Config {
    std::string title;
    std::string message;
    std::string hint;
    std::string footer;
    std::vector<FileSpec> files;
    bool accept_archive = false;  // one .zip may stand in for the loose files
};

struct SessionOptions {
    std::filesystem::path staging_root;
    std::uint64_t max_file_bytes = 67108864;
};

// A picked file as copied into the session folder; the archive's id is "archive", its name and label the
// archive's file name.
struct StagedFile {
    std::string id;
    std::string name;
    std::string label;
    std::filesystem::path path;
    std::uint64_t size_bytes = 0;
    bool archive = false;
};

// One row as the view shows it; `provided` when a staged loose file fills it, `rejected` when that file is named
// by the validator's refusal of the set.
struct FileEntry {
    std::string id;
    std::string name;
    std::string label;
    bool provided = false;
    std::uint64_t size_bytes = 0;
    bool rejected = false;
};

enum class SessionStatus : std::uint8_t { collecting = 0, ready = 1, rejected = 2, accepted = 3 };

// Empty text: the staged set is accepted; any other text is the reason it is refused.
using Validator = std::function<std::string(const std::vector<StagedFile>&)>;

// The characters of the random part of session folder and archive names (no i, l, o, 0 or 1).
inline constexpr std::string_view kAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";

class Session {
public:
    Session(Config config, SessionOptions options, Validator validator);
    ~Session();  // removes the session folder
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const Config& config() const;
    const std::vector<FileEntry>& entries() const;
    SessionStatus status() const;
    const std::string& message() const;
    double progress() const;
    const std::string& staging_directory() const;  // empty until a folder was made

    void set_progress(double value);
    // Puts a line of the creator's on the status line (a picker that could not be shown, say); the status stays.
    // `failure`: the line tells of something that went wrong, and is shown as failures are.
    void set_message(std::string text, bool failure = false);
    // True while the status line tells of something that went wrong: a refusal of the set, a pick that failed, or
    // a failure line of the creator's.
    bool failed() const;

    // Stages the picked files and returns how many were copied by this call. `error` receives the first
    // problem, naming the picked file, else the line the user still has to act on ("Still needed: ..."), else
    // nothing; a problem is also the message. A picked file replaces the staged copy of its row, and loose files
    // replace a staged archive. One archive replaces everything staged once it is copied; one that cannot be
    // copied leaves what was staged alone. A pick that copies nothing leaves a refused set refused.
    std::size_t add_selected(const std::vector<std::filesystem::path>& paths, std::string& error);

    // Runs the validator once for the current ready state.
    void validate_if_ready();

    // Drops everything staged, with the session folder.
    void reset();

    // Removes every "setup-*" entry directly under `root`: folders of runs that ended without cleaning up.
    static void discard_stale_staging(const std::filesystem::path& root);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace setup_ui
