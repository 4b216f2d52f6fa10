/*
 * Implements the setup screen's render and system interfaces over SDL. Compiled geometry is
 * converted once into SDL vertices and kept in a map under growing handles. Each draw copies those
 * vertices, adds the translation and passes them to SDL_RenderGeometry with the texture found by
 * handle. Textures sit in a vector where a handle is index plus one, so 0 means none, and released
 * slots stay null. The scissor state is cached and written to the renderer's clip rectangle; the
 * system interface owns the one SDL cursor it last set.
 */
#include "host/setup_renderer.h"

#include <algorithm>

namespace setup_ui {

// Destroys every texture still held; slots already released are null and skipped.
SdlRmlRenderer::~SdlRmlRenderer() {
    for (SDL_Texture* texture : textures_) {
        if (texture != nullptr) SDL_DestroyTexture(texture);
    }
}

CompiledGeometryHandle SdlRmlRenderer::CompileGeometry(std::span<const Vertex> vertices, std::span<const int> indices) {
    Geometry g;
    g.vertices.reserve(vertices.size());
    for (const Vertex& v : vertices) {
        SDL_Vertex out{};
        out.position = {v.position.x, v.position.y};
        out.tex_coord = {v.tex_coord.x, v.tex_coord.y};
        // SDL draws with straight colour: undo the premultiplication.
        const std::uint8_t a = v.colour[3];
        // A fully transparent vertex gets all-zero colour, which also keeps the division below
        // away from a zero alpha.
        if (a == 0) {
            out.color = {0, 0, 0, 0};
        } else {
            const float alpha = static_cast<float>(a) / 255.0f;
            // Each channel is divided by alpha and clamped to 1: colour 64 at alpha 128 gives
            // 64/255 ÷ (128/255) ≈ 0.5.
            auto channel = [&](std::uint8_t c) { return std::min(static_cast<float>(c) / alpha / 255.0f, 1.0f); };
            out.color = {channel(v.colour[0]), channel(v.colour[1]), channel(v.colour[2]), alpha};
        }
        g.vertices.push_back(out);
    }
    g.indices.assign(indices.begin(), indices.end());
    // Handles start at 1 and only grow, so 0 never names geometry and an erased handle is not
    // handed out again.
    const CompiledGeometryHandle handle = next_geometry_++;
    geometries_.emplace(handle, std::move(g));
    return handle;
}

void SdlRmlRenderer::RenderGeometry(CompiledGeometryHandle geometry, Vector2f translation, TextureHandle texture) {
    const auto it = geometries_.find(geometry);
    if (it == geometries_.end() || it->second.indices.empty() || renderer_ == nullptr) return;
    // Texture handle n is textures_[n-1]; handle 0, an out-of-range handle or a released (null)
    // slot draws untextured.
    SDL_Texture* sdl_texture = texture != 0 && texture <= textures_.size() ? textures_[texture - 1] : nullptr;
    // A copy, so the stored vertices keep their compiled positions for the next draw with another
    // translation.
    std::vector<SDL_Vertex> moved = it->second.vertices;
    for (SDL_Vertex& v : moved) {
        v.position.x += translation.x;
        v.position.y += translation.y;
    }
    SDL_RenderGeometry(renderer_, sdl_texture, moved.data(), static_cast<int>(moved.size()), it->second.indices.data(),
                       static_cast<int>(it->second.indices.size()));
}

void SdlRmlRenderer::ReleaseGeometry(CompiledGeometryHandle geometry) { geometries_.erase(geometry); }

TextureHandle SdlRmlRenderer::LoadTexture(Vector2i& dimensions, const std::string&) {
    // The screen loads no image files.
    dimensions = {0, 0};
    return 0;
}

TextureHandle SdlRmlRenderer::GenerateTexture(std::span<const std::uint8_t> source, Vector2i dimensions) {
    if (dimensions.x <= 0 || dimensions.y <= 0 || renderer_ == nullptr) return 0;
    // The source must hold at least width × height × 4 bytes of RGBA: 16 × 8 needs 512, and a
    // shorter span yields handle 0.
    if (source.size() < static_cast<std::size_t>(dimensions.x) * static_cast<std::size_t>(dimensions.y) * 4) return 0;
    SDL_Texture* texture =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, dimensions.x, dimensions.y);
    if (texture == nullptr) return 0;
    // The source is read as tightly packed rows of width × 4 bytes.
    SDL_UpdateTexture(texture, nullptr, source.data(), dimensions.x * 4);
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(texture, SDL_SCALEMODE_LINEAR);
    textures_.push_back(texture);
    // The handle is the texture's position plus one, matching the lookups in RenderGeometry and
    // ReleaseTexture.
    return textures_.size();
}

void SdlRmlRenderer::ReleaseTexture(TextureHandle texture) {
    if (texture == 0 || texture > textures_.size() || textures_[texture - 1] == nullptr) return;
    SDL_DestroyTexture(textures_[texture - 1]);
    textures_[texture - 1] = nullptr;  // the slot stays empty: handles are never reused
}

void SdlRmlRenderer::apply_scissor() {
    if (renderer_ == nullptr) return;
    if (scissor_enabled_) {
        // The region is kept as edges while SDL wants origin and size: left 10, right 50 gives
        // width 40.
        const SDL_Rect rect{scissor_.left, scissor_.top, scissor_.right - scissor_.left,
                            scissor_.bottom - scissor_.top};
        SDL_SetRenderClipRect(renderer_, &rect);
    } else {
        SDL_SetRenderClipRect(renderer_, nullptr);
    }
}

void SdlRmlRenderer::EnableScissorRegion(bool enable) {
    scissor_enabled_ = enable;
    apply_scissor();
}

void SdlRmlRenderer::SetScissorRegion(Rectanglei region) {
    scissor_ = region;
    // While disabled the region is only stored; EnableScissorRegion applies it later.
    if (scissor_enabled_) apply_scissor();
}

const SdlRmlRenderer::Geometry* SdlRmlRenderer::geometry(CompiledGeometryHandle handle) const {
    const auto it = geometries_.find(handle);
    return it == geometries_.end() ? nullptr : &it->second;
}

SetupSystemInterface::~SetupSystemInterface() {
    if (cursor_ != nullptr) SDL_DestroyCursor(cursor_);
}

double SetupSystemInterface::GetElapsedTime() { return static_cast<double>(SDL_GetTicks()) / 1000.0; }

void SetupSystemInterface::SetMouseCursor(const std::string& name) {
    SDL_SystemCursor id = SDL_SYSTEM_CURSOR_DEFAULT;
    // Unknown names keep the default cursor; current_ records the choice even if creating the
    // cursor then fails.
    if (name == "pointer") id = SDL_SYSTEM_CURSOR_POINTER;
    if (name == "text") id = SDL_SYSTEM_CURSOR_TEXT;
    if (name == "cross") id = SDL_SYSTEM_CURSOR_CROSSHAIR;
    current_ = id;
    // One cursor at a time, made on each change and freed when replaced.
    SDL_Cursor* cursor = SDL_CreateSystemCursor(id);
    if (cursor == nullptr) return;
    SDL_SetCursor(cursor);
    // The old cursor is destroyed only after the new one is set, so SDL never holds a destroyed
    // cursor.
    if (cursor_ != nullptr) SDL_DestroyCursor(cursor_);
    cursor_ = cursor;
}

void SetupSystemInterface::SetClipboardText(const std::string& text) { SDL_SetClipboardText(text.c_str()); }

void SetupSystemInterface::GetClipboardText(std::string& text) {
    char* got = SDL_GetClipboardText();
    if (got == nullptr) return;
    // SDL's copy is freed with SDL_free once copied; when none is returned, text is left
    // unchanged.
    text = got;
    SDL_free(got);
}

}  // namespace setup_ui
