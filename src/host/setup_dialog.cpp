#include "host/setup_dialog.h"

#include <SDL3/SDL.h>

#include <memory>
#include <mutex>
#include <string>

namespace tolvercast::host {

namespace {

struct DialogResult {
    std::mutex mutex;
    bool done = false;
    std::vector<std::filesystem::path> paths;
    std::string failure;  // why no dialog was shown; empty when one was
};

// SDL may call this on a thread of its own, or on the main thread while events are pumped.
void SDLCALL dialog_callback(void* userdata, const char* const* filelist, int) {
    auto* result = static_cast<DialogResult*>(userdata);
    std::vector<std::filesystem::path> paths = dialog_paths(filelist);
    // SDL's error is per thread: read here, on the thread that reports the failure.
    const char* why = filelist == nullptr ? SDL_GetError() : "";
    std::lock_guard lock(result->mutex);
    result->paths = std::move(paths);
    if (filelist == nullptr) result->failure = why != nullptr && *why != '\0' ? why : "the file dialog failed";
    result->done = true;
}

}  // namespace

std::vector<std::filesystem::path> dialog_paths(const char* const* filelist) {
    std::vector<std::filesystem::path> paths;
    if (filelist == nullptr) return paths;
    for (const char* const* at = filelist; *at != nullptr; ++at) {
        if (**at != '\0') paths.emplace_back(*at);
    }
    return paths;
}

bool start_setup_video(std::string& error) {
    if (SDL_Init(SDL_INIT_VIDEO)) return true;
    error = SDL_GetError();
    return false;
}

void request_selection(const PathsCompletion& completion, const DialogFailure& failed) {
    // Shared, so the record outlives the dialog until this side has seen `done`.
    auto result = std::make_shared<DialogResult>();
    const SDL_DialogFileFilter filter{"Disk images or one ZIP archive", "*"};
    SDL_ShowOpenFileDialog(dialog_callback, result.get(), nullptr, &filter, 1, nullptr, true);
    while (true) {
        {
            std::lock_guard lock(result->mutex);
            if (result->done) break;
        }
        SDL_PumpEvents();
        SDL_Delay(10);
    }
    std::vector<std::filesystem::path> paths;
    std::string failure;
    {
        std::lock_guard lock(result->mutex);
        paths = result->paths;
        failure = result->failure;
    }
    if (failure.empty()) {
        completion(paths);
    } else {
        failed(failure);
    }
}

}  // namespace tolvercast::host
