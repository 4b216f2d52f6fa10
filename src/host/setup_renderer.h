// The setup screen's SDL side of the document engine's host interfaces: the render interface drawing through
// an SDL renderer (a window's, or the software renderer on a memory surface) and the system interface (SDL's
// clock, system cursors and clipboard). Main thread only.
#pragma once

#include <SDL3/SDL.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "setup_ui/render.h"

namespace setup_ui {

class SdlRmlRenderer : public RenderInterface {
public:
    struct Geometry {
        std::vector<SDL_Vertex> vertices;
        std::vector<int> indices;
    };

    explicit SdlRmlRenderer(SDL_Renderer* renderer) : renderer_(renderer) {}
    ~SdlRmlRenderer() override;  // before the SDL renderer goes
    SdlRmlRenderer(const SdlRmlRenderer&) = delete;
    SdlRmlRenderer& operator=(const SdlRmlRenderer&) = delete;

    CompiledGeometryHandle CompileGeometry(std::span<const Vertex> vertices, std::span<const int> indices) override;
    void RenderGeometry(CompiledGeometryHandle geometry, Vector2f translation, TextureHandle texture) override;
    void ReleaseGeometry(CompiledGeometryHandle geometry) override;
    TextureHandle LoadTexture(Vector2i& dimensions, const std::string& source) override;
    TextureHandle GenerateTexture(std::span<const std::uint8_t> source, Vector2i dimensions) override;
    void ReleaseTexture(TextureHandle texture) override;
    void EnableScissorRegion(bool enable) override;
    void SetScissorRegion(Rectanglei region) override;

    // For tests: the stored geometry of a handle (null when unknown).
    const Geometry* geometry(CompiledGeometryHandle handle) const;

private:
    void apply_scissor();

    SDL_Renderer* renderer_;
    std::unordered_map<CompiledGeometryHandle, Geometry> geometries_;
    CompiledGeometryHandle next_geometry_ = 1;
    std::vector<SDL_Texture*> textures_;
    bool scissor_enabled_ = false;
    Rectanglei scissor_;
};

class SetupSystemInterface : public SystemInterface {
public:
    ~SetupSystemInterface() override;
    double GetElapsedTime() override;
    void SetMouseCursor(const std::string& cursor_name) override;
    void SetClipboardText(const std::string& text) override;
    void GetClipboardText(std::string& text) override;

    SDL_SystemCursor current_cursor() const { return current_; }

private:
    SDL_Cursor* cursor_ = nullptr;
    SDL_SystemCursor current_ = SDL_SYSTEM_CURSOR_DEFAULT;
};

}  // namespace setup_ui
