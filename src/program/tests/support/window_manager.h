// Closing the built program's window as a window manager closes it (WM_DELETE_WINDOW), for the tests that run it
// under an Xvfb server of their own. Include it after every other header: Xlib's macros (None, True, Bool) would
// clash with their names.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace program_test {

// Asks every top-level window that takes WM_DELETE_WINDOW to close (the program's is the only one on this
// server); false when none does.
inline bool ask_windows_to_close() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    int asked = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count; ++i) {
            Atom* atoms = nullptr;
            int atom_count = 0;
            bool takes_it = false;
            if (XGetWMProtocols(display, children[i], &atoms, &atom_count) != 0) {
                for (int k = 0; k < atom_count; ++k) takes_it = takes_it || atoms[k] == delete_window;
                XFree(atoms);
            }
            if (!takes_it) continue;
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(delete_window);
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, children[i], False, NoEventMask, &event);
            ++asked;
        }
        if (children != nullptr) XFree(children);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return asked > 0;
}

}  // namespace program_test
