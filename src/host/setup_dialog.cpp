#include "host/setup_dialog.h"

#include <SDL3/SDL.h>

#include <memory>
#include <mutex>

namespace tolvercast::host {

namespace {

struct DialogResult {
    std::mutex mutex;
    bool done = false;
    std::vector<std::filesystem::path> paths;
};

// SDL may call this on a thread of its own, or on the main thread while events are pumped.
void SDLCALL dialog_callback(void* userdata, const char* const* filelist, int) {
    auto* result = static_cast<DialogResult*>(userdata);
    std::vector<std::filesystem::path> paths = dialog_paths(filelist);
    std::lock_guard lock(result->mutex);
    result->paths = std::move(paths);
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

void request_selection(const PathsCompletion& completion) {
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
    {
        std::lock_guard lock(result->mutex);
        paths = result->paths;
    }
    completion(paths);
}

}  // namespace tolvercast::host
