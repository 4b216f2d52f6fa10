// The desktop's side of the disk setup that needs SDL: starting the video subsystem and the platform's
// open-file dialog, asked for several files and waited for while SDL's events are pumped.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace tolvercast::host {

using PathsCompletion = std::function<void(const std::vector<std::filesystem::path>&)>;

// SDL_Init with the video subsystem; false when it does not start. Not stopped again here.
bool start_setup_video();

// Shows the open-file dialog and calls `completion` with the chosen paths (empty when cancelled or when the
// dialog failed) on the calling thread before returning.
void request_selection(const PathsCompletion& completion);

}  // namespace tolvercast::host
