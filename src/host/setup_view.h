// The disk-setup screen on the desktop: an SDL window (or a memory surface) in which the document engine lays
// out and draws the embedded setup document, showing one session's rows, status and buttons. Clicks, keys and
// window events become a queue of ViewAction codes that the setup flow polls. Main thread only; one open
// view at a time (the engine's context "setup" is process-wide).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/window_fit.h"
#include "setup_ui/host_interfaces.h"
#include "setup_ui/layout.h"
#include "setup_ui/session.h"

namespace setup_ui {

class View {
public:
    View(Session& session, ViewOptions options);
    ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    bool open();
    void frame();
    std::vector<ViewAction> poll();
    void finish();
    bool running() const;
    const std::string& last_error() const;
    bool capture(std::vector<std::uint32_t>& pixels, int& width, int& height);
    void close();

    // Queues an action as the button or key for it would (tests and tools drive the screen this way).
    void queue(ViewAction action);

    // While blocked (a file dialog is up), keys, clicks and touches are dropped; once unblocked, so are those
    // made before, which SDL may still hold. Window events (close, resize) are handled throughout.
    void block_input(bool blocked);
    // For tests: posts a key press (a key code of host/key_codes.h) to SDL's event queue as the keyboard would;
    // false when SDL refuses it.
    static bool post_key_press(std::int32_t keycode);

    // For tests: the pixel ratio changes as a move to a display of another scale changes it (scale as in
    // ViewOptions; 0 follows the window's display).
    void set_scale(float scale);
    // For tests: an element of the open document and its last laid-out box (null when missing).
    Element* element(const std::string& id);
    const LayoutBox* box(const std::string& id) const;
    // For tests: where the display has the window once it has taken every request, and the bounds of the window's
    // display; false without a window.
    bool placement(WindowArea& window, WindowArea& display) const;
    // For tests: the context's density-independent pixel ratio and size (0 before open).
    float pixel_ratio() const;
    int context_width() const;
    int context_height() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace setup_ui
