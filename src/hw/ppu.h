#pragma once
// The picture processor: display registers, the B-bus ports $2100-$213F,
// VRAM/CGRAM/OAM, the register write log, raster capture and replay, window
// segment lists and the background line renderers.
//
// Line buffers hold 800 pixel words; index = screen x + 272, so a line covers
// x = -272 .. 527 (the game's 256 columns plus up to 272 margin columns per
// side). A pixel word is: bits 0-7 CGRAM index, bits 8-11 source number,
// bits 12-15 depth; a larger word is in front and $0500 is the empty word.
#include <cstddef>
#include <cstdint>

struct SaveLoadHandler;
struct Ppu;

enum {
  kPpuLineWidth = 800,
  kPpuLineOrigin = 272,      // buffer index of screen column 0
  kPpuMaxMargin = 272,
  kPpuEmptyWord = 0x0500,
  kPpuRegisterBlockSize = 64,
  kPpuSaveTagSize = 8,
  kPpuSaveMemorySize = 512 + 512 + 32 + 65536,   // cgram, oam, high_oam, vram
  kPpuSaveBlockSize = kPpuSaveTagSize + kPpuRegisterBlockSize + kPpuSaveMemorySize,
  kPpuSaveBodySize = kPpuRegisterBlockSize + kPpuSaveMemorySize,  // 66,656
};

// One layer's segments for one line: segment i covers x = edges[i] ..
// edges[i+1] - 1 and is skipped when bit i of `mask` is set.
struct PpuWindows {
  int16_t edges[8];
  uint8_t count;
  uint8_t mask;
};

// An object the owner draws beside the console's sprites (bound by the
// widescreen owner; composed by the scanline compositor).
struct PpuExtraObject {
  int32_t x;
  int32_t y;
  uint16_t width;
  uint16_t height;
  uint16_t stride;
  uint8_t priority;
  uint8_t blend;
  int8_t order;
  uint32_t key;
  const uint16_t* pixels;
};

// A host capture rectangle for one overlay slot (12 bytes).
struct PpuOverlayCapture {
  int16_t x0, x1, y0, y1;
  uint8_t flags;
  uint8_t first_sprite;
  uint8_t sprite_count;
  uint8_t reserved;
};
static_assert(sizeof(PpuOverlayCapture) == 12, "capture rectangle is 12 bytes");

// One elastic band segment: source and destination column ranges, ends
// exclusive.
struct PpuElasticSegment {
  int16_t src_first, src_end, dst_first, dst_end;
};
static_assert(sizeof(PpuElasticSegment) == 8, "elastic segment is 8 bytes");

typedef void (*PpuLineEnhancerFn)(Ppu* ppu, int line, int screen, void* ctx);

struct Ppu {
  // ---- register block: 64 bytes, stored whole in save states and raster
  // capture snapshots; order and widths are a storage format ----
  uint8_t inidisp;
  uint8_t obsel;
  uint8_t oamaddl, oamaddh;
  uint8_t bgmode;
  uint8_t mosaic;
  uint8_t bgsc[4];
  uint8_t bg_tile_adr[2];
  uint8_t m7sel;
  uint8_t setini;
  uint16_t hscroll[4];
  uint16_t vscroll[4];
  int16_t m7matrix[8];
  uint16_t fixed_color;
  uint8_t windowsel[4];
  uint8_t window[4];
  uint8_t wbgobjlog[2];
  uint8_t tm, ts, tmw, tsw;
  uint8_t cgadsub;
  uint8_t cgwsel;
  // ---- port latches ----
  uint16_t vram_addr;
  uint8_t vram_inc_on_high;
  uint8_t vram_remap;
  uint8_t vram_inc;
  uint16_t vram_read_buffer;
  uint8_t cgram_addr;
  uint8_t cgram_second;
  uint8_t cgram_buffer;
  uint8_t oam_addr;
  uint8_t oam_in_high;
  uint8_t oam_second;
  uint8_t oam_buffer;
  uint8_t time_over, range_over;
  uint8_t bgofs_latch;
  uint8_t bghofs_latch;
  uint8_t mosaic_start_line;
  uint8_t m7_latch;
  int32_t m7_start_x, m7_start_y;
  uint8_t frame_odd;
  uint8_t frame_overscan;
  uint8_t frame_interlace;
  uint16_t hcount_latch, vcount_latch;
  uint8_t hcount_second, vcount_second;
  uint8_t counters_latched;
  // ---- widescreen settings ----
  uint16_t extra_left, extra_right, extra_space;
  uint8_t hud_split;
  uint8_t hud_oam_split;
  uint16_t hud_band_first, hud_band_last;
  uint8_t hud_oam_first, hud_oam_count;
  uint8_t hud_oam_first2, hud_oam_count2;
  uint8_t bg3_widen;
  uint8_t ws_layer_mask;
  uint8_t mode2_capture;
  uint8_t mode2_capture_pixels[224][256];
  uint8_t mode2_capture_palette[224][256];
  uint8_t ws_layer_clamp, ws_layer_mirror, ws_layer_repeat;
  uint8_t clamp_band_first[4], clamp_band_last[4];
  uint8_t repeat_band_first[4], repeat_band_last[4];
  uint8_t stretch_band_first[4], stretch_band_last[4];
  uint8_t anchor_band_first[2][4], anchor_band_last[2][4];
  uint16_t anchor_band_src_first[2][4], anchor_band_src_last[2][4];
  uint16_t margin_gap_a[4], margin_gap_b[4];
  uint8_t world_mirror_first[2][4], world_mirror_last[2][4];
  uint16_t world_mirror_from[2][4], world_mirror_to[2][4];
  uint8_t elastic_first[6][4], elastic_last[6][4], elastic_count[6][4];
  PpuElasticSegment elastic_segments[6][4][8];
  uint16_t viewport_inset_a[4], viewport_inset_b[4];
  uint8_t window_expansion;
  uint8_t window_expansion_mode;
  // ---- sprite X-history for the side margins ----
  uint8_t oam_history_fresh;
  uint8_t oam_left_hints_on;
  uint8_t oam_left_hints[16];
  uint8_t oam_right_hints_on;
  uint8_t oam_right_hints[16];
  uint16_t oam_history_line;
  int16_t oam_history_x[128];
  uint32_t oam_history_key[128];
  uint8_t oam_history_seen[16];
  uint8_t oam_history_hold[128];
  // ---- compositor state ----
  uint8_t mosaic_size_cache;
  uint8_t brightness_cache;
  uint8_t line_has_objects;
  uint32_t render_flags;
  // ---- sprite line index: which sprites' rows cover each line, rebuilt
  // from the copy of OAM and OBSEL's size bits it was built from when they
  // differ ----
  uint8_t obj_index_valid;
  uint8_t obj_index_sizes;       // OBSEL >> 5, plus $80 when interlaced
  uint8_t obj_index_y[128];      // OAM Y of each sprite
  uint8_t obj_index_large[16];   // size bit of each sprite
  uint16_t obj_index_oam[256];   // OAM as last checked
  uint8_t obj_index_high[32];
  uint64_t obj_index_lines[256][2];  // bit s: sprite s covers line (y - 1) & $FF
  // ---- colour stage: host pixels of CGRAM entries after colour math with
  // one operand, valid where the tag equals the current stamp ----
  uint32_t math_stamp;
  uint32_t math_tag[256];
  uint32_t math_pixel[256];
  // ---- line buffers ----
  uint16_t layer_line[2][kPpuLineWidth];
  uint16_t obj_line[kPpuLineWidth];
  const PpuExtraObject* extra_objects;
  uint32_t extra_object_count;
  uint16_t extra_line[kPpuLineWidth];
  uint64_t extra_key[kPpuLineWidth];
  uint16_t overlay_line[5][kPpuLineWidth];
  // ---- overlay captures ----
  PpuOverlayCapture overlay_capture[5];
  // ---- host output binding (survives reset) ----
  uint32_t pitch;
  uint8_t* pixels;
  uint32_t pixel_rows;   // rows the host buffer holds; drawing never goes past them
  uint32_t* m7hd_pixels;
  uint64_t m7hd_stride;
  uint32_t m7hd_width, m7hd_height, m7hd_scale;
  uint32_t m7hd_state;
  const uint16_t* tile_source;
  uint32_t overlay_stride[5];
  uint32_t* overlay_pixels[5];
  // ---- look-up tables ----
  uint8_t bright_add[63];
  uint8_t bright_half[64];
  uint8_t mosaic_start[256];
  PpuLineEnhancerFn line_enhancer;
  void* line_enhancer_ctx;
  // ---- memories (cgram, oam, high_oam, vram are one run in save states) ----
  uint16_t cgram[256];
  uint16_t oam[256];
  uint8_t high_oam[32];
  uint16_t vram[32768];
};

static_assert(offsetof(Ppu, cgwsel) == kPpuRegisterBlockSize - 1, "register block is 64 bytes");
static_assert(offsetof(Ppu, vram_addr) == kPpuRegisterBlockSize, "register block is 64 bytes");
static_assert(offsetof(Ppu, oam) == offsetof(Ppu, cgram) + 512, "memories are one run");
static_assert(offsetof(Ppu, high_oam) == offsetof(Ppu, oam) + 512, "memories are one run");
static_assert(offsetof(Ppu, vram) == offsetof(Ppu, high_oam) + 32, "memories are one run");
static_assert(kPpuSaveBodySize == 66656, "PPU save body size");
static_assert(kPpuSaveBlockSize == 66664, "PPU save block size");

// The rollback residue: port latches and sprite X-history that the save
// block does not carry (920 bytes, copied whole into rollback images).
struct PpuRbResidue {
  uint8_t oam_addr;
  uint8_t oam_in_high;
  uint8_t oam_second;
  uint8_t oam_buffer;
  uint16_t oam_history_line;
  int16_t oam_history_x[128];
  uint8_t pad[2];
  uint32_t oam_history_key[128];
  uint8_t oam_history_seen[16];
  uint8_t oam_history_hold[128];
};
static_assert(sizeof(PpuRbResidue) == 920, "rollback residue is 920 bytes");
static_assert(offsetof(PpuRbResidue, oam_history_key) == 264, "rollback residue layout");

// One entry of the register write log.
struct PpuWlogEntry {
  uint32_t frame;
  uint16_t line;
  uint16_t addr;
  uint8_t value;
  uint8_t source;
};

// ---- globals shared with the machine and the game layer ----
extern Ppu* g_ppu;                 // the machine's PPU (set by the machine)
extern uint8_t g_ppu_wlog_src;     // 0 CPU, 1 general DMA, 2 HDMA, 3 raster replay
extern uint8_t g_snes_ppu_dbg_layer_mask;  // bit n: layer n may be drawn; default $FF
// Draw with the plain per-pixel paths only, bypassing the per-line shortcuts
// (span colour stage, sprite line lists); the pictures are the same. For
// tests that compare the two.
extern bool g_ppu_reference_paths;
// Guest frame number, counted by the execution core (defined with the PPU).
extern uint32_t snes_frame_counter;

// Beam position for the $2137 counter latch and for stamping raster capture
// entries: H in master clocks (0-1363) and the line V (0-261). The machine
// installs it; without it the beam reads as (0, 0).
typedef void (*PpuBeamProbeFn)(void* ctx, uint32_t* h_master, uint32_t* v);
extern PpuBeamProbeFn g_ppu_beam_probe;
extern void* g_ppu_beam_probe_ctx;

// Margin tile hook: the 16x16 renderer asks it for every margin pixel's
// tilemap entry. Installed per frame by the game layer.
typedef uint16_t (*PpuMarginTileHookFn)(Ppu* ppu, int layer, int x, int y, uint16_t entry,
                                        uint32_t map_word, void* ctx);
extern PpuMarginTileHookFn g_ppu_margin_tile_hook;
extern void* g_ppu_margin_tile_ctx;

// ---- life cycle and ports ----
Ppu* ppu_init();
void ppu_free(Ppu* ppu);
void ppu_reset(Ppu* ppu);
uint8_t ppu_read(Ppu* ppu, uint8_t reg);
void ppu_write(Ppu* ppu, uint8_t reg, uint8_t value);
uint16_t ppu_getVramRemap(uint16_t addr, uint8_t mode);
void ppu_checkOverscan(Ppu* ppu);
void ppu_handleVblank(Ppu* ppu);
void ppu_saveload(Ppu* ppu, SaveLoadHandler* handler);
void ppu_rb_residue_get(const Ppu* ppu, PpuRbResidue* residue);
void ppu_rb_residue_set(Ppu* ppu, const PpuRbResidue* residue);
void PpuResetWidescreenOamHistory(Ppu* ppu);

// ---- register write log ----
void ppu_wlog_note_reg(uint16_t addr, uint8_t value);
void ppu_wlog_position(uint32_t* frame_out, uint16_t* line_out);
int ppu_wlog_collect(uint32_t frame, PpuWlogEntry* items, int capacity, int* evicted_out);
typedef void (*PpuVramWriteLogFn)(uint16_t byte_addr, uint8_t value);
void ppu_set_vram_write_log_hook(PpuVramWriteLogFn fn);
// The scanline step stamps the log with the line it draws (line + 1) and the
// frame of that call.
void ppu_wlog_mark_line(int line);

// ---- raster capture and replay ----
void ppu_rasterBegin(Ppu* ppu);
void ppu_rasterFieldBoundary();
void ppu_rasterReset();
void ppu_rasterRecord(uint16_t address, int line, uint8_t value);
void ppu_rasterRenderBegin(Ppu* ppu);
void ppu_rasterApplyLine(Ppu* ppu, int line);
int ppu_rasterTakeHdmaen(uint8_t* out);
void ppu_rasterRenderEnd(Ppu* ppu);
int ppu_rasterDebugDump(char* buffer, size_t size);

// ---- windows ----
void PpuWindows_CalcWithExtra(PpuWindows* out, const Ppu* ppu, int layer, int y, int left, int right);
void PpuWindows_Clear(PpuWindows* out, const Ppu* ppu, int layer, int y);
// True when BG layer 0-3 may reach into the side margins on line y.
bool ppu_ws_layer_margin_eligible(const Ppu* ppu, int layer, int y);

// ---- background line renderers ----
void PpuDrawBackgrounds(Ppu* ppu, int y, int sub);
void PpuDrawBackground_2bpp(Ppu* ppu, uint16_t* line, int y, int sub, int layer, uint16_t hi, uint16_t lo);
void PpuDrawBackground_2bpp_mosaic(Ppu* ppu, uint16_t* line, int y, int sub, int layer, uint16_t hi, uint16_t lo);
void PpuDrawBackground_4bpp(Ppu* ppu, uint16_t* line, int y, int sub, int layer, uint16_t hi, uint16_t lo);
void PpuDrawBackground_4bpp_mosaic(Ppu* ppu, uint16_t* line, int y, int sub, int layer, uint16_t hi, uint16_t lo);
void PpuDrawBackgroundBig(Ppu* ppu, uint16_t* line, int y, int sub, int layer, int bpp, uint16_t hi,
                          uint16_t lo, int mosaic);
void PpuDrawBackground_4bpp_opt(Ppu* ppu, int y, int sub, int layer, uint16_t hi, uint16_t lo);
void PpuDrawBackground_2bpp_policy(Ppu* ppu, uint16_t* line, int y, int sub, int layer, uint16_t hi,
                                   uint16_t lo, int mosaic);
void PpuDrawBackground_4bpp_policy(Ppu* ppu, uint16_t* line, int y, int sub, int layer, uint16_t hi,
                                   uint16_t lo, int mosaic);
void PpuDrawSprites(Ppu* ppu, int y, int sub, int clear);
int PpuBgProbeActive(int layer);

// ---- widescreen layer policies, bands and segment shaping ----
// The world-mirror slot (0-1) or elastic slot (0-5) in force for a layer on
// line y, or -1; both need margins and a margin-eligible layer.
int PpuWidescreenLayerWorldBandAt(const Ppu* ppu, int layer, int y);
int PpuWidescreenLayerElasticBandAt(const Ppu* ppu, int layer, int y);
// Margin gap: splits the segment list at x = 0 and x = 256 and shifts the
// margin segments so the margins show content further out. `shifts` holds
// one source shift per segment (8 entries).
void PpuApplyMarginGap(const Ppu* ppu, int layer, PpuWindows* segments, int16_t* shifts);

// ---- overlay layer captures and the Mode-2 layer capture ----
// Writes row y - 1 of overlay slot n's surface from its capture line (slot 4:
// the sprites of its OAM range). Nothing when unbound or not live on line y.
void PpuWriteOverlayRenderLine(Ppu* ppu, int slot, int y);
// Fills the Mode-2 capture planes for one 4-bit layer without drawing it.
void PpuCaptureBackground_4bpp(Ppu* ppu, int y, int sub, int layer);

// ---- widescreen and overlay configuration ----
// The owners (host, game layer) shape the widened picture through these; they
// only validate and store. A null `ppu` does nothing (false / null results).
// Margins: per side at most kPpuMaxMargin columns. The two extra-space
// setters also drop every per-layer policy and band, so owners set the margin
// first and their layer settings after it, every frame.
void PpuSetExtraSpace(Ppu* ppu, unsigned extra);
void PpuSetExtraSpaceCentered(Ppu* ppu, unsigned extra);
void PpuSetExtraSideSpace(Ppu* ppu, int left, int right, int unused);
// Margin override from TESSERA_WS_EXTRA (read once): -1 when unset or empty.
int PpuWsExtraOverride();
// HUD and sprites.
void PpuSetWidescreenHudSplit(Ppu* ppu, unsigned split, int first, int last);
void PpuSetWidescreenHudAlwaysVisible(Ppu* ppu, int on);
void PpuSetWsHudOamBand(Ppu* ppu, unsigned split, int first, int last);
void PpuSetWsHudOamShift(Ppu* ppu, unsigned count);
void PpuSetWsHudOamShiftRange(Ppu* ppu, unsigned first, unsigned count);
void PpuSetWsHudOamShiftRange2(Ppu* ppu, unsigned first, unsigned count);
void PpuWsSetOamLeftHints(Ppu* ppu, const uint8_t* hints16);
void PpuWsSetOamRightHints(Ppu* ppu, const uint8_t* hints16);
// Layer policies; a layer outside 0-3 or a slot outside its range changes
// nothing. Band lines are 8-bit line numbers (first, last).
void PpuSetWidescreenBg3Widen(Ppu* ppu, unsigned value);
void PpuSetWidescreenLayerMask(Ppu* ppu, unsigned mask);
void PpuSetWidescreenLayerClamp(Ppu* ppu, unsigned mask);
void PpuSetWidescreenLayerMirror(Ppu* ppu, unsigned mask);
void PpuSetWidescreenLayerRepeat(Ppu* ppu, unsigned mask);
void PpuSetWidescreenWindowExpansion(Ppu* ppu, unsigned layers, unsigned mode);
void PpuSetWidescreenLayerClampBand(Ppu* ppu, int layer, uint8_t first, uint8_t last);
void PpuSetWidescreenLayerRepeatBand(Ppu* ppu, int layer, uint8_t first, uint8_t last);
void PpuSetWidescreenLayerStretchBand(Ppu* ppu, int layer, uint8_t first, uint8_t last);
void PpuSetWidescreenLayerMarginGap(Ppu* ppu, int layer, uint16_t a, uint16_t b);
void PpuSetWidescreenLayerViewportInset(Ppu* ppu, int layer, uint16_t a, uint16_t b);
void PpuSetWidescreenLayerAnchorBand(Ppu* ppu, int layer, uint8_t first, uint8_t last, uint16_t c1, uint16_t c2);
void PpuSetWidescreenLayerAnchorBandSlot(Ppu* ppu, int slot, int layer, uint8_t first, uint8_t last, uint16_t c1,
                                         uint16_t c2);
void PpuSetWidescreenLayerWorldMirrorBand(Ppu* ppu, int layer, uint8_t first, uint8_t last, uint16_t from,
                                          uint16_t to);
void PpuSetWidescreenLayerWorldMirrorBandSlot(Ppu* ppu, int slot, int layer, uint8_t first, uint8_t last,
                                              uint16_t from, uint16_t to);
void PpuSetWidescreenLayerElasticBand(Ppu* ppu, int layer, uint8_t first, uint8_t last,
                                      const PpuElasticSegment* segments, int count);
void PpuSetWidescreenLayerElasticBandSlot(Ppu* ppu, int slot, int layer, uint8_t first, uint8_t last,
                                          const PpuElasticSegment* segments, int count);
// Stretches view columns [a, b) into the left margin and [c, d) into the
// right one; 1 when stored, 0 when the slot was cleared instead.
int PpuSetWidescreenLayerElasticSplitBandSlot(Ppu* ppu, int slot, int layer, uint8_t first, uint8_t last, uint16_t a,
                                              uint16_t b, uint16_t c, uint16_t d);
// Line callback and captures.
void PpuSetWidescreenLineEnhancer(Ppu* ppu, PpuLineEnhancerFn callback, void* ctx);
void PpuSetMode2LayerCapture(Ppu* ppu, int layer);
const uint8_t* PpuGetMode2LayerCapture(const Ppu* ppu);
const uint8_t* PpuGetMode2Bg1Palette(const Ppu* ppu);
bool PpuBindOverlaySurface(Ppu* ppu, int slot, uint32_t* pixels, uint32_t stride);
bool PpuSetOverlayCapture(Ppu* ppu, int slot, int x, int y, int w, int h, unsigned flags);
bool PpuSetOverlayOamRange(Ppu* ppu, unsigned first, unsigned count);
void PpuClearOverlayCaptures(Ppu* ppu);
void PpuClearOverlayBindings(Ppu* ppu);
bool PpuBindMode7HdSurface(Ppu* ppu, uint32_t* pixels, uint64_t size, uint64_t stride, uint32_t width,
                           uint32_t height, uint32_t scale);

// ---- picture: scanline compositor, sprites, extra objects, legacy renderer ----
// PpuRenderFlags: bit 0 draws with the per-line renderer (margins, overlays,
// extra objects), else with the whole-line renderer; bit 3 lifts the sprite
// limits of 32 sprites and 34 slivers per line. No other bit is read.
enum : uint32_t {
  kPpuRenderPerLine = 1u << 0,
  kPpuRenderNoSpriteLimits = 1u << 3,
};
enum { kPpuFrameRows = 224 };

// Binds the host buffer (rows of 32-bit pixels 0x00RRGGBB, `pitch` bytes
// apart, `rows` rows) and the render flags for the next frame. A line whose
// row would not fit the buffer at the margin in force is not drawn.
void PpuBeginDrawing(Ppu* ppu, void* pixels, size_t pitch, uint32_t flags, uint32_t rows = kPpuFrameRows);
// Bytes one output row takes at the margin in force: (256 + 2 x extra_space) x 4.
size_t PpuOutputRowBytes(const Ppu* ppu);
// Line 0: frame start (draws nothing). Lines 1-224: draw into host row line - 1.
void ppu_runLine(Ppu* ppu, int line);
// The frame-start effects of line 0 alone (mosaic table, mosaic start line,
// STAT77 flags cleared, field flip), for a driver that draws only lines
// 1-224; the sprite X-history keeps running at the first drawn line.
void ppu_frameStart(Ppu* ppu);

// Sprite evaluation of line y (1-224) into obj_line (which the caller has
// filled with the empty word); sets range_over / time_over. Returns 1 when a
// pixel was stored.
int PpuEvaluateSprites(Ppu* ppu, int y);

// Extra objects: bound by their owner, composed into the sprite line.
void PpuSetExtraObjects(Ppu* ppu, const PpuExtraObject* objects, uint32_t count);
int PpuComposeExtraObjects(const PpuExtraObject* objects, uint32_t count, int row, int origin, int columns,
                           int first, uint16_t* words, uint16_t* colours, uint64_t* keys);

// The whole-line renderer: resolves every pixel from a per-mode slot list.
void ppu_draw_whole_line_legacy(Ppu* ppu, int y);
int ppu_resolve_pixel(Ppu* ppu, int x, int y, int sub, int* r, int* g, int* b);
