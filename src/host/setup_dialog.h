// The desktop's side of the disk setup that needs SDL: starting the video subsystem and the platform's
// open-file dialog, asked for several files and waited for while SDL's events are pumped.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tolvercast::host {

using PathsCompletion = std::function<void(const std::vector<std::filesystem::path>&)>;
using DialogFailure = std::function<void(const std::string&)>;

// SDL_Init with the video subsystem; false, with SDL's text in `error`, when it does not start. Not stopped
// again here.
bool start_setup_video(std::string& error);

// The paths of a dialog's null-terminated list; none for a failed dialog (null). Empty entries are skipped: SDL
// delivers a list holding one empty text when the dialog is cancelled.
std::vector<std::filesystem::path> dialog_paths(const char* const* filelist);

// Shows the open-file dialog and, on the calling thread before returning, calls `completion` with the chosen
// paths (empty when cancelled), or `failed` with SDL's text when no dialog could be shown (no portal, no zenity).
void request_selection(const PathsCompletion& completion, const DialogFailure& failed);

}  // namespace tolvercast::host
