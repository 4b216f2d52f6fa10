// The capture tables and the renderer's accessors.
#include "native/widescreen_capture.h"

#include <cstddef>

// Pending tables are filled by the hooks; the _done twins are written only by native_ws_promote
// and read by the accessors.
wsobj_record g_wsobj[kWsObjCap];
int g_wsobj_n = 0;
wsobj_record g_wsobj_done[kWsObjCap];
int g_wsobj_done_n = 0;

// Survives promotions; the hooks refresh entries by key, and only the reset clears them.
wsobj_commit_entry g_wsobj_commit[kWsObjCommitCap];
int g_wsobj_commit_n = 0;

wschar_record g_wschar[kWsCharCap];
int g_wschar_n = 0;
wschar_record g_wschar_done[kWsCharCap];
int g_wschar_done_n = 0;

wsbuild_record g_wsbuild[kWsBuildCap];
int g_wsbuild_n = 0;
wsbuild_record g_wsbuild_done[kWsBuildCap];
int g_wsbuild_done_n = 0;

// No promoted twins: the accessors read these pending tables directly.
wsrope_segment g_wsrope[kWsRopeCap];
int g_wsrope_n = 0;
wswater_patch g_wswater[kWsWaterCap];
int g_wswater_n = 0;

// Zero-initialised, so native_wsplayer_get returns 0 until the player hook first sets valid.
wsplayer_record g_wsplayer_done;

int g_banner_active = 0;
// Set by the banner hook and cleared by native_ws_promote once it has noted the walk count.
int g_banner_fresh = 0;
int g_banner_ttl = 0;
uint64_t g_banner_objwalk_at = 0;
int g_banner_row = 0;
int g_banner_rel = 0;
int g_banner_ash = 0;
int g_tel_active = 0;
uint32_t g_tel_src = 0;
int g_tel_rel = 0;
int g_txt_active = 0;
uint32_t g_txt_str = 0;
int g_txt_rel = 0;

uint64_t g_diag_objwalk = 0;
uint64_t g_diag_objdraw = 0;
uint64_t g_diag_char = 0;

namespace {

// Skips null outputs so callers ask only for the fields they need.
template <typename T>
void put(T* out, T value) {
    if (out) *out = value;
}

// Entry i of a table holding n records, or null. The counts are ours, but a stray write could
// still leave one past its table; never index beyond.
template <typename T, size_t kCap>
const T* entry(const T (&table)[kCap], int n, int i) {
    // Needs i within both the count and the array: with a corrupted n of 300, i 260 still gives
    // null, not a read past a 256-entry table.
    return i >= 0 && i < n && static_cast<size_t>(i) < kCap ? &table[i] : nullptr;
}

}  // namespace

// The promoted count is clamped by native_ws_promote to 0 through kWsObjCap.
int native_wsobj_count(void) { return g_wsobj_done_n; }

int native_wsobj_get(int i, int32_t* x, int32_t* y, int32_t* width_words, int32_t* height, uint32_t* source,
                     uint32_t* modulo) {
    const wsobj_record* r = entry(g_wsobj_done, g_wsobj_done_n, i);
    if (r == nullptr) return 0;
    put(x, r->x);
    put(y, r->y);
    put(width_words, r->width_words);
    put(height, r->height);
    put(source, r->source);
    put(modulo, r->modulo);
    return 1;
}

int native_wsobj_getraw(int i, uint32_t* record_address, uint32_t* frame_base, int32_t* frame_offset) {
    const wsobj_record* r = entry(g_wsobj_done, g_wsobj_done_n, i);
    if (r == nullptr) return 0;
    put(record_address, r->record_address);
    put(frame_base, r->frame_base);
    put(frame_offset, r->frame_offset);
    return 1;
}

int native_wschar_count(void) { return g_wschar_done_n; }

int native_wschar_get(int i, int32_t* x, int32_t* y, int32_t* width_words, int32_t* height, uint32_t* data,
                      uint32_t* mask, int32_t* row_stride) {
    const wschar_record* r = entry(g_wschar_done, g_wschar_done_n, i);
    if (r == nullptr) return 0;
    put(x, r->x);
    put(y, r->y);
    put(width_words, r->width_words);
    put(height, r->height);
    put(data, r->data);
    put(mask, r->mask);
    put(row_stride, r->row_stride);
    return 1;
}

int native_wsbuild_count(void) { return g_wsbuild_done_n; }

int native_wsbuild_get(int i, int32_t* x, int32_t* y, int32_t* shape, int32_t* flags, int32_t* handler) {
    const wsbuild_record* r = entry(g_wsbuild_done, g_wsbuild_done_n, i);
    if (r == nullptr) return 0;
    put(x, r->x);
    put(y, r->y);
    put(shape, r->shape);
    put(flags, r->flags);
    put(handler, r->handler);
    return 1;
}

// Fails either for a bad index or when the record's cloud flag is 0; only handler 0 records can
// carry the flag.
int native_wsbuild_cloud(int i, int32_t* cloud_x, int32_t* cloud_y, int32_t* cloud_shape) {
    const wsbuild_record* r = entry(g_wsbuild_done, g_wsbuild_done_n, i);
    if (r == nullptr || !r->cloud) return 0;
    put(cloud_x, r->cloud_x);
    put(cloud_y, r->cloud_y);
    put(cloud_shape, r->cloud_shape);
    return 1;
}

uint32_t native_wsbuild_handler(int i) {
    const wsbuild_record* r = entry(g_wsbuild_done, g_wsbuild_done_n, i);
    // The A1 captured with the build; 0 for a bad index, which cannot be told from a captured 0.
    return r != nullptr ? r->a1 : 0;
}

// The pending count is read live; entry still bounds i by kWsRopeCap.
int native_wsrope_count(void) { return g_wsrope_n; }

int native_wsrope_get(int i, int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2) {
    const wsrope_segment* r = entry(g_wsrope, g_wsrope_n, i);
    if (r == nullptr) return 0;
    put(x1, int32_t{r->x1});
    put(y1, int32_t{r->y1});
    put(x2, int32_t{r->x2});
    put(y2, int32_t{r->y2});
    return 1;
}

int native_wswater_count(void) { return g_wswater_n; }

int native_wswater_get(int i, int32_t* x, int32_t* line, int32_t* column, uint32_t* source) {
    const wswater_patch* r = entry(g_wswater, g_wswater_n, i);
    if (r == nullptr) return 0;
    put(x, r->x);
    put(line, r->line);
    put(column, r->column);
    put(source, r->source);
    return 1;
}

// Empties the live water table outside the object walk, which also empties it.
void native_wswater_reset(void) { g_wswater_n = 0; }

int native_wsplayer_get(int32_t* x, int32_t* y, uint32_t* source, uint32_t* mask, int32_t* hidden) {
    const wsplayer_record& r = g_wsplayer_done;
    if (!r.valid) return 0;
    put(x, r.x);
    put(y, r.y);
    put(source, r.source);
    put(mask, r.mask);
    put(hidden, r.hidden);
    return 1;
}

int native_wsbanner_get(int32_t* row, int32_t* rel, uint32_t* planes, uint32_t* mask, int32_t* plane_size,
                        int32_t* row_bytes, int32_t* width_words, int32_t* height) {
    // The planes, mask and layout are constants; only row and rel come from the last banner
    // capture.
    if (!g_banner_active) return 0;
    put(row, int32_t{g_banner_row});
    put(rel, int32_t{g_banner_rel});
    put(planes, kWsBannerPlanes);
    put(mask, kWsBannerMask);
    put(plane_size, int32_t{kWsBannerPlaneSize});
    put(row_bytes, int32_t{kWsBannerRowBytes});
    put(width_words, int32_t{kWsBannerWidthWords});
    put(height, int32_t{kWsBannerHeight});
    return 1;
}

int native_wstelanim_get(uint32_t* source, int32_t* rel, int32_t* width_words, int32_t* height) {
    // Both need the banner active, so when native_ws_promote turns the banner off they return 0
    // even before their own flags are cleared.
    if (!g_banner_active || !g_tel_active) return 0;
    put(source, g_tel_src);
    put(rel, int32_t{g_tel_rel});
    put(width_words, int32_t{kWsTelanimWidthWords});
    put(height, int32_t{kWsTelanimHeight});
    return 1;
}

int native_wstext_get(uint32_t* text_address, int32_t* rel) {
    if (!g_banner_active || !g_txt_active) return 0;
    put(text_address, g_txt_str);
    put(rel, int32_t{g_txt_rel});
    return 1;
}

// Returned whether or not a banner is active; it keeps the last captured shade.
int native_wsbanner_ash(void) { return g_banner_ash; }

// Leaves the banner itself active; its capture hooks set these flags again.
void native_wsbanner_clear_children(void) {
    g_tel_active = 0;
    g_txt_active = 0;
}

// Counters accumulate for the whole run; nothing resets them.
void native_ws_diag(uint64_t* objwalks, uint64_t* objdraws, uint64_t* chardraws) {
    put(objwalks, g_diag_objwalk);
    put(objdraws, g_diag_objdraw);
    put(chardraws, g_diag_char);
}
