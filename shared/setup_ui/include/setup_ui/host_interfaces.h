// The setup screen's file interface (the embedded document and style sheet by name, other paths from disk),
// the click listener that queues the view's action codes, the view's option and action types, and the UI
// font lookup. No SDL here: the SDL renderer and system interface live in the host room.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "setup_ui/markup.h"
#include "setup_ui/render.h"

namespace setup_ui {

enum class ViewAction : std::uint8_t { choose_files = 0, start = 1, dismiss = 2 };

struct ViewOptions {
    std::string title = "Setup";
    int width = 960;
    int height = 540;
    bool resizable = true;
    std::string font_path;  // empty: the first of kCandidates that opens
    float scale = 0;        // density-independent pixel ratio; 0 or less: the window's display scale
    bool offscreen = false;
};

class SetupFileInterface : public FileInterface {
public:
    class Base {
    public:
        virtual ~Base() = default;
        virtual std::size_t Read(void* buffer, std::size_t size) = 0;
        virtual bool Seek(long offset, int origin) = 0;
        virtual std::size_t Tell() = 0;
    };

    class MemoryFile : public Base {
    public:
        explicit MemoryFile(std::string text) : text_(std::move(text)) {}
        std::size_t Read(void* buffer, std::size_t size) override;
        bool Seek(long offset, int origin) override;
        std::size_t Tell() override { return position_; }

    private:
        std::string text_;
        std::size_t position_ = 0;
    };

    class FileFile : public Base {
    public:
        explicit FileFile(std::ifstream stream) : stream_(std::move(stream)) {}
        std::size_t Read(void* buffer, std::size_t size) override;
        bool Seek(long offset, int origin) override;
        std::size_t Tell() override;

    private:
        std::ifstream stream_;
    };

    ~SetupFileInterface() override = default;
    FileHandle Open(const std::string& path) override;
    void Close(FileHandle file) override;
    std::size_t Read(void* buffer, std::size_t size, FileHandle file) override;
    bool Seek(FileHandle file, long offset, int origin) override;
    std::size_t Tell(FileHandle file) override;

private:
    Base* find(FileHandle file);
    std::vector<std::unique_ptr<Base>> files_;
};

class ButtonListener : public EventListener {
public:
    ButtonListener(std::vector<ViewAction>* queue, ViewAction action) : queue_(queue), action_(action) {}
    ~ButtonListener() override = default;
    void ProcessEvent(Event& event) override;

private:
    std::vector<ViewAction>* queue_;
    ViewAction action_;
};

inline constexpr const char* kCandidates[] = {
    "/system/fonts/Roboto-Regular.ttf",
    "/usr/share/fonts/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
    "/usr/share/fonts/dejavu-sans-fonts/DejaVuSans.ttf",
    "/usr/share/fonts/liberation-sans-fonts/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    "/usr/share/fonts/noto-sans/NotoSans-Regular.ttf",
    "/Library/Fonts/Arial.ttf",
    "/System/Library/Fonts/Helvetica.ttc",
};

// `font_path` as it is when not empty, else the first candidate that opens for reading; empty when none.
std::string find_ui_font(const std::string& font_path);

// Text for inner markup: & < > and " become references; every other byte stays.
std::string escape(std::string_view text);

}  // namespace setup_ui
