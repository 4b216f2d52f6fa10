// The built program's window closed (under an Xvfb server of its own, the close asked for as a window manager
// asks: WM_DELETE_WINDOW) while eight tools read over the control channel: the program ends with status 0 and
// "stopped" at once, their work waiting for the main thread answered at once. The bound leaves room for SDL's own
// shut-down of the window and the sound on a loaded machine; work left waiting for the main thread would take two
// seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "images/tests/support/synthetic_disks.h"
#include "program/tests/support/live_program.h"
#include "program/tests/support/live_state.h"
#include "program/tests/support/readers.h"
#include "testing/child_process.h"

// After every other header: Xlib's macros (None, True, Bool) would clash with their names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;
using program_test::LiveOptions;
using program_test::LiveProgram;
using program_test::ProgramOutcome;
using program_test::Readers;

// Asks every top-level window that takes WM_DELETE_WINDOW to close (the program's is the only one on this
// server); false when none does.
bool ask_windows_to_close() {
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

TEST(WindowClose, EndsAtOnceWithReadersAndStatusZero) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under scripts/with-xvfb)";
    test_support::TempDir disk_folder;
    const auto disks = build_synthetic_disks(disk_folder.path());
    LiveOptions options;
    options.headless = false;
    options.env = {{"SDL_VIDEO_DRIVER", "x11"}, {"SDL_AUDIO_DRIVER", "dummy"}, {"TOLVERCAST_NO_PACE", "0"}};
    LiveProgram program(TOLVERCAST_PROGRAM, {"--level", "1", disks[0], disks[1], disks[2]}, 0, nullptr, options);
    ASSERT_TRUE(program.wait_for("control channel on")) << program.log();
    ASSERT_TRUE(program_test::in_gameplay_at(program, 1)) << program.log();
    Readers readers(program.port());
    ASSERT_TRUE(readers.reading()) << program.log();

    const Clock::time_point asked = Clock::now();
    ASSERT_TRUE(ask_windows_to_close()) << "no window takes WM_DELETE_WINDOW\n" << program.log();
    const bool ended = program.ends_within(std::chrono::seconds(20));
    const double took = std::chrono::duration<double>(program.ended_at().value_or(Clock::now()) - asked).count();
    std::printf("window close with 8 readers: the process was gone %.3f s after the request\n", took);
    if (!ended) program.stop();
    readers.stop();
    const ProgramOutcome o = program.wait_end();
    EXPECT_TRUE(ended) << o.log;
    EXPECT_LT(took, 1.5) << o.log;
    EXPECT_TRUE(o.exited) << o.log;
    EXPECT_EQ(o.status, 0) << o.log;
    EXPECT_EQ(program_test::count_of(o.log, "info: app: stopped"), 1u) << o.log;
    EXPECT_EQ(readers.odd(), 0);
}

}  // namespace
