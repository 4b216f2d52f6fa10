/*
 * Runs the setup screen. View::open starts SDL video, makes a window (or, offscreen, a surface
 * with a software renderer), installs the SDL-backed interfaces into the document engine, loads
 * the embedded document, wires the buttons and fills the fixed texts. Each frame() drains SDL
 * events into the engine or the pending action list, mirrors the Session into the elements,
 * shortens the status text if it would push the buttons off screen, renders, presents and lets the
 * session validate. Callers collect actions with poll(). close() undoes open in reverse order and
 * checks each step, so it also handles a partly opened view.
 */
#include "host/setup_view.h"

#include <SDL3/SDL.h>

#include <algorithm>

#include "host/setup_renderer.h"
#include "host/window_fit.h"
#include "setup_ui/assets.h"
#include "setup_ui/context.h"

namespace setup_ui {

namespace {

// The smallest window or surface, in pixels (a window's in points).
constexpr int kMinimumWidth = 320;
constexpr int kMinimumHeight = 240;

// The asked size where the display's usable area holds it, else the largest of its shape that it holds, inside
// the area, as the game's window is placed; the asked size, centred, where SDL knows no such area.
SDL_Window* create_window(const ViewOptions& options, int width, int height) {
    // The centred position stays only when window_fit_new_scaled finds no display area to fit
    // into.
    WindowArea place{static_cast<int>(SDL_WINDOWPOS_CENTERED), static_cast<int>(SDL_WINDOWPOS_CENTERED), width, height};
    WindowArea fitted;
    if (window_fit_new_scaled(width, height, kMinimumWidth, kMinimumHeight, &fitted)) place = fitted;
    // Properties are destroyed right after the window call; a null here returns like a failed
    // window, and open then reports SDL's error.
    const SDL_PropertiesID props = SDL_CreateProperties();
    if (props == 0) return nullptr;
    SDL_SetStringProperty(props, SDL_PROP_WINDOW_CREATE_TITLE_STRING, options.title.c_str());
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_X_NUMBER, place.x);
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_Y_NUMBER, place.y);
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_WIDTH_NUMBER, place.w);
    SDL_SetNumberProperty(props, SDL_PROP_WINDOW_CREATE_HEIGHT_NUMBER, place.h);
    SDL_SetBooleanProperty(props, SDL_PROP_WINDOW_CREATE_RESIZABLE_BOOLEAN, options.resizable);
    SDL_Window* window = SDL_CreateWindowWithProperties(props);
    SDL_DestroyProperties(props);
    return window;
}

}  // namespace

// Everything one view owns. The SDL objects and interface objects are released in close(); the
// context and document are closed or removed through the engine there.
struct View::Impl {
    Session& session;
    ViewOptions options;
    SDL_Window* window = nullptr;
    SDL_Surface* surface = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::unique_ptr<SdlRmlRenderer> render;
    std::unique_ptr<SetupSystemInterface> system;
    std::unique_ptr<SetupFileInterface> files;
    Context* context = nullptr;
    Document* document = nullptr;
    std::vector<ViewAction> actions;
    std::vector<std::unique_ptr<ButtonListener>> listeners;
    std::string last_error;
    // started_video and engine_up record which teardown steps close() has to undo.
    bool started_video = false;
    bool engine_up = false;
    bool running = false;
    // While set, every input event is dropped; clearing it through block_input also moves
    // input_from_ns to that moment.
    bool input_blocked = false;
    Uint64 input_from_ns = 0;  // input made before this (SDL ticks) is dropped
    // The status text last shortened to keep the buttons on screen, and what it was shortened for.
    struct Fitted {
        std::string message;
        Vector2i size;
        float ratio = 0;
        std::string shown;
    } fitted;

    Impl(Session& s, ViewOptions o) : session(s), options(std::move(o)) {}

    Element* element(const char* id) { return document != nullptr ? document->GetElementById(id) : nullptr; }

    // An explicit scale wins, otherwise the display's; either is held at 1 or more, so a scale of
    // 0.5 still gives 1.
    float pixel_ratio() const {
        if (options.scale > 0) return std::max(options.scale, 1.0f);
        if (window != nullptr) return std::max(SDL_GetWindowDisplayScale(window), 1.0f);
        return 1.0f;
    }

    // Size in pixels, not points, matching what the renderer draws to; 0 × 0 when neither window
    // nor surface exists.
    Vector2i dimensions() const {
        Vector2i d;
        if (window != nullptr) {
            SDL_GetWindowSizeInPixels(window, &d.x, &d.y);
        } else if (surface != nullptr) {
            d = {surface->w, surface->h};
        }
        return d;
    }

    // Pushes the current ratio and pixel size into the context; does nothing before the context
    // exists.
    void resize() {
        if (context == nullptr) return;
        context->SetDensityIndependentPixelRatio(pixel_ratio());
        context->SetDimensions(dimensions());
    }

    void refresh();
    void rebuild_rows();
    // The cached shortened text counts only for the same message, context size and ratio; any
    // change makes refresh show the full message and fit_status measure again.
    bool fitted_for_now() const {
        const Vector2i size = context != nullptr ? context->GetDimensions() : Vector2i{};
        return context != nullptr && fitted.message == session.message() && fitted.size.x == size.x &&
               fitted.size.y == size.y && fitted.ratio == context->GetDensityIndependentPixelRatio();
    }
    bool buttons_inside() const;
    void fit_status();
    void handle(const SDL_Event& event);
};

// Runs every frame: mirrors the session status into classes and properties, then rebuilds the file
// rows from scratch.
void View::Impl::refresh() {
    const SessionStatus status = session.status();
    // Start is enabled in the same two states in which Enter or Space maps to start in handle.
    const bool ready = status == SessionStatus::ready || status == SessionStatus::accepted;
    if (Element* e = element("start")) e->set_class("disabled", !ready);
    if (Element* e = element("again")) {
        e->set_property("visibility", status != SessionStatus::collecting ? "visible" : "hidden");
    }
    if (Element* e = element("chooser")) {
        e->set_property("visibility", status == SessionStatus::accepted ? "hidden" : "visible");
    }
    if (Element* e = element("status")) {
        e->set_class("rejected", status == SessionStatus::rejected);
        e->set_class("failed", session.failed());
        e->set_class("accepted", status == SessionStatus::accepted);
        // The shortened text is shown only while it matches the current state; otherwise the full
        // message, which fit_status may then cut.
        e->set_inner_rml(escape(fitted_for_now() ? fitted.shown : session.message()));
    }
    const double progress = session.progress();
    if (Element* e = element("progress-fill")) {
        // Progress is a fraction: 0.426 becomes "42%", since the cast truncates.
        e->set_property("width", std::to_string(static_cast<int>(progress * 100)) + "%");
    }
    if (Element* e = element("progress")) e->set_property("visibility", progress > 0 ? "visible" : "hidden");
    rebuild_rows();
}

// Clears the container and appends one row per session entry, each carrying provided and rejected
// classes, a mark span and a label span.
void View::Impl::rebuild_rows() {
    Element* rows = element("rows");
    if (rows == nullptr || document == nullptr) return;
    rows->set_inner_rml("");
    for (const FileEntry& entry : session.entries()) {
        auto div = document->CreateElement("div");
        div->set_class("row", true);
        div->set_class("provided", entry.provided);
        div->set_class("rejected", entry.rejected);
        Element* row = rows->append_child(std::move(div));
        // A row the container did not accept gets no children, and the loop goes on with the next
        // entry.
        if (row == nullptr) continue;
        auto mark = document->CreateElement("span");
        mark->set_class("mark", true);
        // A cross where the validator refused the file, a tick where a file is in place.
        mark->set_inner_rml(entry.rejected ? "&#10007;" : entry.provided ? "&#10003;" : "");
        row->append_child(std::move(mark));
        auto label = document->CreateElement("span");
        label->set_class("label", true);
        label->set_inner_rml(escape(entry.label));
        row->append_child(std::move(label));
    }
}

// True when the bottom edge of each of the four boxes lies within the context height; a missing
// layout, document or box counts as inside.
bool View::Impl::buttons_inside() const {
    const LayoutBox* root = context->layout();
    if (root == nullptr || document == nullptr) return true;
    const float height = static_cast<float>(context->GetDimensions().y);
    for (const char* id : {"browse", "start", "again", "status"}) {
        const LayoutBox* box = find_box(*root, document->GetElementById(id));
        if (box != nullptr && box->y + box->height > height) return false;
    }
    return true;
}

// Lays the document out. A status too long for the window would push the buttons below its edge, where nothing
// reaches them: it is cut, at a character, to the longest beginning that keeps them inside, and marked with an
// ellipsis (the whole text is in the log).
void View::Impl::fit_status() {
    context->Update();
    Element* status = element("status");
    const std::string& message = session.message();
    if (status == nullptr || message.empty() || fitted_for_now()) return;
    // Records the full message as the text shown before measuring, so a message that already fits
    // is not measured again next frame.
    fitted = {message, context->GetDimensions(), context->GetDensityIndependentPixelRatio(), message};
    if (buttons_inside()) return;
    // Where a character starts, and the end: the cuts that never split one.
    std::vector<std::size_t> cuts;
    // A byte that is not a UTF-8 continuation byte (10xxxxxx) starts a character: "aé" is bytes a,
    // C3, A9, giving cuts 0, 1 and 3.
    for (std::size_t i = 0; i <= message.size(); ++i) {
        if (i == message.size() || (static_cast<unsigned char>(message[i]) & 0xC0) != 0x80) cuts.push_back(i);
    }
    auto shortened = [&](std::size_t length) {
        std::string text = message.substr(0, length);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text + "\xE2\x80\xA6";
    };
    // Binary search over cut indices: fits holds a length known to keep the buttons inside (0, the
    // bare ellipsis, is taken as fitting untested), spills one known not to; with 9 cuts it tries
    // 4, then 2 or 6, and so on.
    std::size_t fits = 0, spills = cuts.size() - 1;  // indices into cuts: the whole text spills
    while (fits + 1 < spills) {
        const std::size_t middle = (fits + spills) / 2;
        // Each probe lays the document out again so buttons_inside measures the probed text.
        status->set_inner_rml(escape(shortened(cuts[middle])));
        context->Update();
        (buttons_inside() ? fits : spills) = middle;
    }
    // The chosen text is set and laid out once more, since the last probe may have been a length
    // that spilled.
    fitted.shown = shortened(cuts[fits]);
    status->set_inner_rml(escape(fitted.shown));
    context->Update();
}

namespace {

// The event kinds that the input block and the input timestamp gate; quit, window and other events
// always pass.
bool is_input(Uint32 type) {
    switch (type) {
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP:
    case SDL_EVENT_MOUSE_MOTION:
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
    case SDL_EVENT_FINGER_DOWN:
    case SDL_EVENT_FINGER_UP:
    case SDL_EVENT_FINGER_MOTION: return true;
    default: return false;
    }
}

}  // namespace

void View::Impl::handle(const SDL_Event& event) {
    // Input is dropped while blocked and also when stamped at or before the moment the block
    // ended, so events queued during the block are not acted on later.
    if (is_input(event.type) && (input_blocked || event.common.timestamp <= input_from_ns)) return;
    switch (event.type) {
    case SDL_EVENT_QUIT:
    case SDL_EVENT_WINDOW_CLOSE_REQUESTED: actions.push_back(ViewAction::dismiss); break;
    case SDL_EVENT_WINDOW_RESIZED:
    case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED:
    case SDL_EVENT_WINDOW_DISPLAY_SCALE_CHANGED: resize(); break;
    case SDL_EVENT_KEY_DOWN: {
        const SDL_Keycode key = event.key.key;
        if (key == SDLK_ESCAPE) {
            actions.push_back(ViewAction::dismiss);
        } else if (key == SDLK_RETURN || key == SDLK_KP_ENTER || key == SDLK_SPACE) {
            const SessionStatus s = session.status();
            actions.push_back(s == SessionStatus::ready || s == SessionStatus::accepted ? ViewAction::start
                                                                                        : ViewAction::choose_files);
        }
        break;
    }
    case SDL_EVENT_MOUSE_MOTION:
        if (context != nullptr) {
            // All pointer input reaches the engine as button 0 with no modifiers.
            context->ProcessMouseMove(static_cast<int>(event.motion.x), static_cast<int>(event.motion.y), 0);
        }
        break;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
        if (context != nullptr) {
            // The position is sent before the press so the engine hit-tests the click where it
            // happened.
            context->ProcessMouseMove(static_cast<int>(event.button.x), static_cast<int>(event.button.y), 0);
            context->ProcessMouseButtonDown(0, 0);
        }
        break;
    case SDL_EVENT_MOUSE_BUTTON_UP:
        if (context != nullptr) context->ProcessMouseButtonUp(0, 0);
        break;
    case SDL_EVENT_FINGER_DOWN:
    case SDL_EVENT_FINGER_UP:
    case SDL_EVENT_FINGER_MOTION:
        if (context != nullptr) {
            int w = 0, h = 0;
            if (window != nullptr) SDL_GetWindowSizeInPixels(window, &w, &h);
            // Finger coordinates are fractions of the window, scaled to pixels here: x 0.25 in an
            // 800-pixel-wide window gives 200. Without a window w and h stay 0 and every touch
            // lands at 0,0.
            context->ProcessMouseMove(static_cast<int>(event.tfinger.x * static_cast<float>(w)),
                                      static_cast<int>(event.tfinger.y * static_cast<float>(h)), 0);
            if (event.type == SDL_EVENT_FINGER_DOWN) context->ProcessMouseButtonDown(0, 0);
            if (event.type == SDL_EVENT_FINGER_UP) context->ProcessMouseButtonUp(0, 0);
        }
        break;
    default: break;
    }
}

View::View(Session& session, ViewOptions options) : impl_(std::make_unique<Impl>(session, std::move(options))) {}

View::~View() { close(); }

bool View::open() {
    Impl& m = *impl_;
    m.last_error.clear();
    // A failure here needs no cleanup, since nothing has been made yet; every later failure goes
    // through fail, which records the text and calls close.
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
        m.last_error = std::string("SDL video is unavailable: ") + SDL_GetError();
        return false;
    }
    m.started_video = true;
    auto fail = [&](std::string text) {
        m.last_error = std::move(text);
        close();
        return false;
    };
    // Sizes below the minimum are raised to it: an asked 200 × 100 becomes 320 × 240.
    const int width = std::max(m.options.width, kMinimumWidth);
    const int height = std::max(m.options.height, kMinimumHeight);
    if (m.options.offscreen) {
        m.surface = SDL_CreateSurface(width, height, SDL_PIXELFORMAT_ARGB8888);
        if (m.surface == nullptr) {
            return fail(std::string("the offscreen setup surface could not be created: ") + SDL_GetError());
        }
        m.renderer = SDL_CreateSoftwareRenderer(m.surface);
        if (m.renderer == nullptr) {
            return fail(std::string("the offscreen setup renderer could not be created: ") + SDL_GetError());
        }
    } else {
        m.window = create_window(m.options, width, height);
        if (m.window == nullptr) {
            return fail(std::string("the setup window could not be created: ") + SDL_GetError());
        }
        // The style sheet keeps every button on screen down to this size, not below it.
        SDL_SetWindowMinimumSize(m.window, kMinimumWidth, kMinimumHeight);
        m.renderer = SDL_CreateRenderer(m.window, nullptr);
        // When the default renderer cannot be made, SDL's software renderer is tried for the same
        // window.
        if (m.renderer == nullptr) m.renderer = SDL_CreateRenderer(m.window, "software");
        if (m.renderer == nullptr) {
            return fail(std::string("the setup surface could not be created: ") + SDL_GetError());
        }
    }
    // Nearest scaling is the default for textures made from here on; GenerateTexture sets linear
    // on its own textures.
    SDL_SetDefaultTextureScaleMode(m.renderer, SDL_SCALEMODE_NEAREST);
    m.render = std::make_unique<SdlRmlRenderer>(m.renderer);
    m.system = std::make_unique<SetupSystemInterface>();
    m.files = std::make_unique<SetupFileInterface>();
    // The interfaces are installed before initialise and stay owned by Impl; close clears them
    // from the engine before destroying them.
    engine::set_render_interface(m.render.get());
    engine::set_system_interface(m.system.get());
    engine::set_file_interface(m.files.get());
    if (!engine::initialise()) return fail("RmlUi could not be initialised");
    m.engine_up = true;
    const std::string font = find_ui_font(m.options.font_path);
    if (font.empty()) return fail("no usable UI font was found; name one in ViewOptions::font_path");
    if (!engine::load_font_face(font, "setup", true)) return fail("the UI font could not be loaded: " + font);
    m.context = engine::create_context("setup", {width, height});
    if (m.context == nullptr) return fail("the setup context could not be created");
    // The context was created at the unscaled size; resize replaces it with the real pixel size
    // and ratio before the document is loaded.
    m.resize();
    m.document = m.context->LoadDocumentFromMemory(assets::kDocumentRml, "setup.rml");
    if (m.document == nullptr) return fail("the setup document could not be loaded");
    m.document->Show();
    const struct {
        const char* id;
        ViewAction action;
    } buttons[] = {
        {"browse", ViewAction::choose_files}, {"start", ViewAction::start}, {"again", ViewAction::choose_files}};
    for (const auto& b : buttons) {
        // Each listener gets the action list and its action and is owned here, in listeners, not
        // by the element.
        m.listeners.push_back(std::make_unique<ButtonListener>(&m.actions, b.action));
        if (Element* e = m.element(b.id)) e->add_event_listener(EventId::click, m.listeners.back().get());
    }
    const Config& config = m.session.config();
    const std::pair<const char*, const std::string*> texts[] = {
        {"title", &config.title}, {"message", &config.message}, {"hint", &config.hint}, {"footer", &config.footer}};
    for (const auto& [id, text] : texts) {
        // Elements missing from the document are skipped.
        if (Element* e = m.element(id)) e->set_inner_rml(escape(*text));
    }
    // running is set only once every step succeeded; frame does nothing until then.
    m.running = true;
    m.refresh();
    return true;
}

void View::frame() {
    Impl& m = *impl_;
    if (!m.running) return;
    SDL_Event event;
    while (SDL_PollEvent(&event)) m.handle(event);
    m.refresh();
    // fit_status lays out the texts refresh just set and may cut the status before it is rendered.
    m.fit_status();
    SDL_SetRenderDrawColor(m.renderer, 0, 0, 0, 255);
    SDL_RenderClear(m.renderer);
    m.context->Render();
    SDL_RenderPresent(m.renderer);
    m.session.validate_if_ready();
}

// Swaps out the pending actions so each is delivered exactly once.
std::vector<ViewAction> View::poll() {
    std::vector<ViewAction> out;
    out.swap(impl_->actions);
    return out;
}

// Only stops frame from working; nothing is torn down until close.
void View::finish() { impl_->running = false; }

bool View::running() const { return impl_->running; }

const std::string& View::last_error() const { return impl_->last_error; }

// Renders once more and reads the target back as tightly packed ARGB; returns false with empty
// output when there is no renderer or reading or converting fails.
bool View::capture(std::vector<std::uint32_t>& pixels, int& width, int& height) {
    Impl& m = *impl_;
    pixels.clear();
    width = height = 0;
    if (m.renderer == nullptr) return false;
    if (m.context != nullptr) m.context->Update();
    SDL_SetRenderDrawColor(m.renderer, 0, 0, 0, 255);
    SDL_RenderClear(m.renderer);
    if (m.context != nullptr) m.context->Render();
    SDL_Surface* read = SDL_RenderReadPixels(m.renderer, nullptr);
    if (read == nullptr) return false;
    SDL_Surface* argb = SDL_ConvertSurface(read, SDL_PIXELFORMAT_ARGB8888);
    SDL_DestroySurface(read);
    if (argb == nullptr) return false;
    width = argb->w;
    height = argb->h;
    pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // Copied row by row because the surface pitch can be larger than width × 4 bytes.
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(argb->pixels) +
                                                                 static_cast<std::ptrdiff_t>(y) * argb->pitch);
        std::copy(row, row + width, pixels.begin() + static_cast<std::ptrdiff_t>(y) * width);
    }
    SDL_DestroySurface(argb);
    return true;
}

// Tears down in reverse of open: document, context, engine, interfaces, then the SDL objects and
// video. Each step checks its own pointer or flag, so it works after a partial open and when
// called again.
void View::close() {
    Impl& m = *impl_;
    if (m.document != nullptr) m.document->Close();
    m.document = nullptr;
    if (m.context != nullptr) engine::remove_context("setup");
    m.context = nullptr;
    if (m.engine_up) engine::shutdown();
    m.engine_up = false;
    // The engine's interface pointers are cleared before the objects they point to are destroyed.
    engine::set_render_interface(nullptr);
    engine::set_system_interface(nullptr);
    engine::set_file_interface(nullptr);
    m.render.reset();
    m.system.reset();
    m.files.reset();
    // The renderer is destroyed before the window or surface it draws to.
    if (m.renderer != nullptr) SDL_DestroyRenderer(m.renderer);
    m.renderer = nullptr;
    if (m.window != nullptr) SDL_DestroyWindow(m.window);
    m.window = nullptr;
    if (m.surface != nullptr) SDL_DestroySurface(m.surface);
    m.surface = nullptr;
    if (m.started_video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    m.started_video = false;
    m.running = false;
}

void View::block_input(bool blocked) {
    Impl& m = *impl_;
    // Only a change from blocked to unblocked stamps the time; handle then drops input stamped up
    // to that moment.
    if (m.input_blocked && !blocked) m.input_from_ns = SDL_GetTicksNS();
    m.input_blocked = blocked;
}

bool View::post_key_press(std::int32_t keycode) {
    SDL_Event event{};
    event.type = SDL_EVENT_KEY_DOWN;
    event.key.key = static_cast<SDL_Keycode>(keycode);
    event.key.down = true;
    // The key goes through SDL's queue, so the next frame handles it through the same input gate
    // as a real key.
    return SDL_PushEvent(&event);
}

void View::queue(ViewAction action) {
    // Ignored when the view is not running, including after finish or close.
    if (impl_->running) impl_->actions.push_back(action);
}

void View::set_scale(float scale) {
    impl_->options.scale = scale;
    impl_->resize();
}

Element* View::element(const std::string& id) { return impl_->element(id.c_str()); }

const LayoutBox* View::box(const std::string& id) const {
    const Impl& m = *impl_;
    if (m.context == nullptr || m.context->layout() == nullptr || m.document == nullptr) return nullptr;
    return find_box(*m.context->layout(), m.document->GetElementById(id));
}

// The window's position and size in points and the bounds of its display; SDL_SyncWindow first
// lets pending moves and resizes settle. False without a window or when the display bounds cannot
// be read.
bool View::placement(WindowArea& window, WindowArea& display) const {
    SDL_Window* w = impl_->window;
    if (w == nullptr) return false;
    SDL_SyncWindow(w);
    SDL_GetWindowPosition(w, &window.x, &window.y);
    SDL_GetWindowSize(w, &window.w, &window.h);
    SDL_Rect bounds{};
    if (!SDL_GetDisplayBounds(SDL_GetDisplayForWindow(w), &bounds)) return false;
    display = {bounds.x, bounds.y, bounds.w, bounds.h};
    return true;
}

float View::pixel_ratio() const {
    // 0 before a context exists, a value Impl::pixel_ratio never gives.
    return impl_->context != nullptr ? impl_->context->GetDensityIndependentPixelRatio() : 0;
}

int View::context_width() const { return impl_->context != nullptr ? impl_->context->GetDimensions().x : 0; }

int View::context_height() const { return impl_->context != nullptr ? impl_->context->GetDimensions().y : 0; }

}  // namespace setup_ui
