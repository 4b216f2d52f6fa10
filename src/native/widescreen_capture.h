// Capture of what the game draws each gameplay frame, for the widescreen renderer: the record
// types, the tables and the accessors the renderer reads. The gameplay hooks that fill the
// tables are in widescreen_capture_hooks.h.
//
// The hooks run on the game thread and fill the pending tables; once per decoded frame
// native_ws_promote copies them into the promoted tables the renderer reads on the main thread
// while the game thread is parked, so nothing here takes a lock. Rope segments and water patches
// are read live; the player record is written directly in its promoted form.
#pragma once

#include <cstdint>

// ---- Capacities ------------------------------------------------------------------------------

inline constexpr int kWsObjCap = 256;
inline constexpr int kWsObjCommitCap = 256;
inline constexpr int kWsCharCap = 64;
inline constexpr int kWsBuildCap = 32;
inline constexpr int kWsRopeCap = 128;
inline constexpr int kWsWaterCap = 128;

// The banner's fixed graphics: 240 x 43 pixels, five planes one after another, and a mask.
inline constexpr uint32_t kWsBannerPlanes = 0x00A49A;
inline constexpr uint32_t kWsBannerMask = 0x00BDCC;
inline constexpr int kWsBannerPlaneSize = 1290;
inline constexpr int kWsBannerRowBytes = 30;
inline constexpr int kWsBannerWidthWords = 15;
inline constexpr int kWsBannerHeight = 43;
// The teleport animation beside it.
inline constexpr int kWsTelanimWidthWords = 2;
inline constexpr int kWsTelanimHeight = 28;
// Promotions a banner lives while no object walk ends it.
inline constexpr int kWsBannerTtl = 1200;

// ---- Records -----------------------------------------------------------------------------------

// One object drawn by the object walk.
struct wsobj_record {
    int32_t x;                // level x (signed word D0)
    int32_t y;                // line within the playfield band (signed word D1)
    int32_t width_words;      // width in 16-pixel words
    int32_t height;           // rows
    uint32_t source;          // five planes one after another, each width x height words
    uint32_t modulo;          // the long at A1 - 16 (logged only)
    uint32_t record_address;  // A1
    uint32_t frame_base;      // the long at A1 - 10
    int32_t frame_offset;     // signed word D5
};

// An object remembered across frames under the key the walk passes on its stack.
struct wsobj_commit_entry {
    uint32_t key;
    wsobj_record record;
};

// One character drawn with its mask.
struct wschar_record {
    int32_t x;
    int32_t y;
    int32_t width_words;
    int32_t height;
    uint32_t data;       // five planes of height x row_stride bytes
    uint32_t mask;       // one plane of the same layout
    int32_t row_stride;  // bytes
};

// One static build; handler 0 for the red builder, 1 for the blind one.
struct wsbuild_record {
    int32_t x;
    int32_t y;
    int32_t shape;
    int32_t flags;
    int32_t handler;
    uint32_t a1;
    int32_t cloud;  // handler 0 only
    int32_t cloud_x;
    int32_t cloud_y;
    int32_t cloud_shape;
};

struct wsrope_segment {
    int16_t x1;
    int16_t y1;
    int16_t x2;
    int16_t y2;
};

// A 16 x 2 patch of animated water.
struct wswater_patch {
    int32_t x;
    int32_t line;
    int32_t column;
    uint32_t source;
};

struct wsplayer_record {
    int32_t x;
    int32_t y;
    uint32_t source;
    uint32_t mask;
    int32_t valid;   // 0 or 1
    int32_t hidden;  // 0 or 1
};

// ---- Tables --------------------------------------------------------------------------------------

// Pending (game thread) and promoted (renderer) twins.
extern wsobj_record g_wsobj[kWsObjCap];
extern int g_wsobj_n;
extern wsobj_record g_wsobj_done[kWsObjCap];
extern int g_wsobj_done_n;

// Lives across frames until a level load or a savestate load.
extern wsobj_commit_entry g_wsobj_commit[kWsObjCommitCap];
extern int g_wsobj_commit_n;

extern wschar_record g_wschar[kWsCharCap];
extern int g_wschar_n;
extern wschar_record g_wschar_done[kWsCharCap];
extern int g_wschar_done_n;

extern wsbuild_record g_wsbuild[kWsBuildCap];
extern int g_wsbuild_n;
extern wsbuild_record g_wsbuild_done[kWsBuildCap];
extern int g_wsbuild_done_n;

// Live.
extern wsrope_segment g_wsrope[kWsRopeCap];
extern int g_wsrope_n;
extern wswater_patch g_wswater[kWsWaterCap];
extern int g_wswater_n;

// Direct.
extern wsplayer_record g_wsplayer_done;

// Banner, teleport animation and banner text.
extern int g_banner_active;
extern int g_banner_fresh;
extern int g_banner_ttl;              // promotions left
extern uint64_t g_banner_objwalk_at;  // object walks when first promoted
extern int g_banner_row;
extern int g_banner_rel;  // byte offset in the 46-byte banner rows
extern int g_banner_ash;  // shade, 0-15
extern int g_tel_active;
extern uint32_t g_tel_src;
extern int g_tel_rel;
extern int g_txt_active;
extern uint32_t g_txt_str;  // guest address of the text
extern int g_txt_rel;

// Diagnostic counters.
extern uint64_t g_diag_objwalk;
extern uint64_t g_diag_objdraw;
extern uint64_t g_diag_char;

// ---- Accessors for the renderer ------------------------------------------------------------------
// Each returns 0 and writes nothing for an index outside 0 to count - 1; null outputs are skipped.

int native_wsobj_count(void);
int native_wsobj_get(int i, int32_t* x, int32_t* y, int32_t* width_words, int32_t* height, uint32_t* source,
                     uint32_t* modulo);
int native_wsobj_getraw(int i, uint32_t* record_address, uint32_t* frame_base, int32_t* frame_offset);

int native_wschar_count(void);
int native_wschar_get(int i, int32_t* x, int32_t* y, int32_t* width_words, int32_t* height, uint32_t* data,
                      uint32_t* mask, int32_t* row_stride);

int native_wsbuild_count(void);
int native_wsbuild_get(int i, int32_t* x, int32_t* y, int32_t* shape, int32_t* flags, int32_t* handler);
// 0 also when the record has no cloud.
int native_wsbuild_cloud(int i, int32_t* cloud_x, int32_t* cloud_y, int32_t* cloud_shape);
// The record's A1; 0 out of range.
uint32_t native_wsbuild_handler(int i);

int native_wsrope_count(void);
int native_wsrope_get(int i, int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2);

int native_wswater_count(void);
int native_wswater_get(int i, int32_t* x, int32_t* line, int32_t* column, uint32_t* source);
void native_wswater_reset(void);

// 1 and the values once a player record has been captured, else 0.
int native_wsplayer_get(int32_t* x, int32_t* y, uint32_t* source, uint32_t* mask, int32_t* hidden);

// 0 without an active banner; else 1 with its row and offset and the fixed layout.
int native_wsbanner_get(int32_t* row, int32_t* rel, uint32_t* planes, uint32_t* mask, int32_t* plane_size,
                        int32_t* row_bytes, int32_t* width_words, int32_t* height);
// 1 while both the banner and the teleport animation are active.
int native_wstelanim_get(uint32_t* source, int32_t* rel, int32_t* width_words, int32_t* height);
// 1 while both the banner and the text are active.
int native_wstext_get(uint32_t* text_address, int32_t* rel);
int native_wsbanner_ash(void);
// Clears the teleport animation and the text.
void native_wsbanner_clear_children(void);

void native_ws_diag(uint64_t* objwalks, uint64_t* objdraws, uint64_t* chardraws);

// ---- Called by lower rooms ----------------------------------------------------------------------

// Empties the cache of committed objects; at a level load and after a savestate load.
void native_wsobj_commit_reset(void);
// Writes the level-end text into the gameplay code.
void native_lc_text_set(void);
// Copies the pending capture tables into the ones the renderer reads; once per decoded frame.
void native_ws_promote(void);
