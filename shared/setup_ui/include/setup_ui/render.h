// What the document engine needs of its host: a render interface that draws indexed triangles (plain or
// textured) inside an optional scissor rectangle, a file interface, and a system interface (clock, cursor,
// clipboard). Handles are counters or list positions plus one, so 0 always means none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace setup_ui {

struct Vector2f {
    float x = 0, y = 0;
};

struct Vector2i {
    int x = 0, y = 0;
};

// Two corners in pixels.
struct Rectanglei {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Colour bytes are premultiplied by alpha.
struct Vertex {
    Vector2f position;
    std::uint8_t colour[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    Vector2f tex_coord;
};

using CompiledGeometryHandle = std::uint64_t;
using TextureHandle = std::uint64_t;
using FileHandle = std::uint64_t;

class RenderInterface {
public:
    virtual ~RenderInterface() = default;
    virtual CompiledGeometryHandle CompileGeometry(std::span<const Vertex> vertices, std::span<const int> indices) = 0;
    virtual void RenderGeometry(CompiledGeometryHandle geometry, Vector2f translation, TextureHandle texture) = 0;
    virtual void ReleaseGeometry(CompiledGeometryHandle geometry) = 0;
    virtual TextureHandle LoadTexture(Vector2i& dimensions, const std::string& source) = 0;
    // `source` holds width x height pixels of red, green, blue, alpha bytes.
    virtual TextureHandle GenerateTexture(std::span<const std::uint8_t> source, Vector2i dimensions) = 0;
    virtual void ReleaseTexture(TextureHandle texture) = 0;
    virtual void EnableScissorRegion(bool enable) = 0;
    virtual void SetScissorRegion(Rectanglei region) = 0;
};

class FileInterface {
public:
    virtual ~FileInterface() = default;
    virtual FileHandle Open(const std::string& path) = 0;
    virtual void Close(FileHandle file) = 0;
    virtual std::size_t Read(void* buffer, std::size_t size, FileHandle file) = 0;
    // origin: 0 from the start, 1 from the current position, 2 from the end.
    virtual bool Seek(FileHandle file, long offset, int origin) = 0;
    virtual std::size_t Tell(FileHandle file) = 0;
    // Through Seek and Tell; the position is put back.
    virtual std::size_t Length(FileHandle file);
    // The whole file; false when it cannot be opened or is larger than `limit`.
    virtual bool LoadFile(const std::string& path, std::string& out, std::size_t limit = 64u << 20);
};

class SystemInterface {
public:
    virtual ~SystemInterface() = default;
    virtual double GetElapsedTime() = 0;
    virtual void SetMouseCursor(const std::string& cursor_name) = 0;
    virtual void SetClipboardText(const std::string& text) = 0;
    virtual void GetClipboardText(std::string& text) = 0;
};

}  // namespace setup_ui
