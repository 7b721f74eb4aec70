#include "host/sdl_presenter.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define TESSERA_PRESENT_AVX2 1
#endif

#include "host/config.h"
#include "host/game_host.h"
#include "host/host_args.h"
#include "util/fatal.h"

SDL_Renderer* g_renderer;
SDL_Texture* g_texture;
PresentRect g_sdl_renderer_rect;
PresentRect g_sdl_present_rect;

const RendererFuncs kSdlRendererFuncs = {
    SdlRenderer_Init,      SdlRenderer_Destroy, SdlRenderer_GetOutputSize,
    SdlRenderer_BeginDraw, SdlRenderer_EndDraw, SdlRenderer_Reconfigure,
    SdlRenderer_FrameKept, SdlRenderer_BeginDrawFrom,
};

namespace {

SDL_Window* s_window;
bool s_locked;  // BeginDraw's lock is held until EndDraw
void (*s_before_present_hook)();

// Without a GPU SDL's software renderer would scale every frame with its
// generic per-pixel blitter, which costs more than the whole emulated frame.
// There the presenter scales the frame itself, nearest neighbour onto the
// same output pixels, straight into the window surface the renderer draws
// on, so that presenting writes each window pixel once. Where that surface
// cannot be had it scales into a texture the size of the output in the
// surface's own format, and SDL only copies rows. The frame is drawn into
// `frame` instead of the locked texture, or scaled from where the caller
// drew it (BeginDrawFrom).
struct Prescale {
  bool software = false;        // the renderer is SDL's software renderer
  bool disabled = false;        // test seam: always let SDL scale
  bool no_surface = false;      // test seam: never write the window surface
  bool active = false;          // the open frame goes through the scaler
  bool kept = false;            // the last frame handed out was `frame`
  std::vector<uint32_t> frame;  // the open frame, rows packed at its width
  int frame_w = 0, frame_h = 0;
  // Where the open frame's pixels are: `frame`, or the caller's own frame.
  const uint8_t* source = nullptr;
  int source_pitch = 0;
  SDL_Texture* output = nullptr;  // output-sized target texture
  SDL_PixelFormat format = SDL_PIXELFORMAT_UNKNOWN;
  // Geometry the column table and the black bars were made for.
  int out_w = 0, out_h = 0, src_w = 0, src_h = 0;
  int window_w = 0, window_h = 0;  // the output size the tables were made for
  PresentRect rect{0, 0, 0, 0};
  // Where the black bars around the frame are already in place: the window
  // surface and its pixels they were drawn into (null after anything else
  // drew the window), and whether the output texture holds them.
  const SDL_Surface* bars_surface = nullptr;
  const void* bars_window = nullptr;
  bool bars_texture = false;
  std::vector<uint16_t> runs;     // destination columns showing each source column
  std::vector<uint16_t> starts;   // the first of them
  // Destination rows as runs: a source row, then how many rows show it.
  std::vector<int32_t> row_runs;
  std::vector<int32_t> columns;  // source column of each destination column
  int wide = 0;            // leading source columns written four pixels per store
  bool long_runs = false;  // some of them repeat more than four times
  // The destination row in blocks of `block_lanes` (8) columns for the
  // AVX2 scaler: block b covers the columns from
  // block_col[b] onwards, showing source pixels block_base[b] +
  // block_pick[lanes b + i]. The first block starts the row, the last ends
  // it, and the ones between follow each other from the first column where
  // the destination is aligned to the store's width (`block_phase`: the row
  // start's offset in pixels from the last such boundary); neighbours may
  // overlap with the same pixels.
  // Usable when every block's columns come from `lanes` neighbouring source
  // pixels (any upscale does).
  std::vector<int32_t> block_col;
  std::vector<int32_t> block_base;
  std::vector<int32_t> block_pick;
  int block_lanes = 0, block_phase = 0;
  bool blocks = false;
  SdlScaler widest = SdlScaler::kAvx2;  // test seam: the widest scaler used
  // Most frames change only some rows (a still screen, a status bar, a
  // scrolling band), and writing the whole scaled picture costs about as
  // much as the rest of the frame. `shown` keeps the source rows the
  // scaled picture in `shown_in` was last made from, alpha byte already
  // replaced, so that rows equal to them are not written again; each row is
  // compared while it is masked into there, and scaled from there. Anything
  // that may have changed that target's pixels since, or changes how rows
  // are scaled, makes the next frame write every row.
  //
  // Keeping the rows adds their stores to the picture's, which costs a
  // tenth more on a frame that changes every row (a rotating or zooming
  // background). After a frame where (almost) every row changed the next
  // `kUnkeptFrames` write every row without keeping them, masked through the
  // one-row `masked`, and the frame after them writes every row while it
  // keeps them again, so a picture that keeps changing everywhere pays for
  // the keeping only now and then.
  enum class Target { kNone, kWindowSurface, kTexture };
  static constexpr int kUnkeptFrames = 15;
  std::vector<uint32_t> shown;  // src_h rows of src_w pixels
  std::vector<uint32_t> masked;  // one source row with its alpha byte replaced
  Target shown_in = Target::kNone;
  int unkept = 0;        // frames left that do not keep their rows
  int rows_written = 0;  // source rows scaled by the last present
};
Prescale s_pre;

void apply_scale_mode() {
  if (g_texture)
    SDL_SetTextureScaleMode(g_texture, g_config.linear_filtering ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
}

// Adaptive sync is not offered by every driver; plain vsync is the next best.
void apply_vsync() {
  const int interval = VSyncInterval();
  if (!SDL_SetRenderVSync(g_renderer, interval) && interval == -1) SDL_SetRenderVSync(g_renderer, 1);
}

SDL_Texture* create_texture(int width, int height) {
  return SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
}

double display_hz() {
  const SDL_DisplayMode* mode = s_window ? SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(s_window)) : nullptr;
  return mode && mode->refresh_rate > 0.0f ? mode->refresh_rate : 60.0;
}

// SDL's nearest-neighbour sampling, 16.16 fixed point from the middle of
// each destination pixel: destination i shows source ((inc / 2 + i * inc) >> 16).
template <typename T>
void nearest_table(std::vector<T>& table, int src, int dst) {
  table.resize(static_cast<size_t>(dst));
  const uint64_t inc = (static_cast<uint64_t>(src) << 16) / static_cast<uint64_t>(dst);
  uint64_t pos = inc / 2;
  for (int i = 0; i < dst; i++, pos += inc) table[static_cast<size_t>(i)] = static_cast<T>(pos >> 16);
}

// The window surface's format when SDL's software renderer draws into it;
// only the common 32-bit XRGB surface is scaled here, SDL keeps the rest.
SDL_PixelFormat software_output_format(SDL_Window* window) {
  SDL_Surface* surface = window ? SDL_GetWindowSurface(window) : nullptr;
  return surface ? surface->format : SDL_PIXELFORMAT_UNKNOWN;
}

void prescale_release() {
  if (s_pre.output) SDL_DestroyTexture(s_pre.output);
  s_pre.output = nullptr;
  s_pre.out_w = s_pre.out_h = 0;
  s_pre.bars_texture = false;
}

// Whether this frame can go through the scaler: the software renderer with
// nearest sampling, and a destination wholly inside the output (SDL clips
// anything else with its own rounding).
bool prescale_wanted(int width, int height, int ow, int oh, const PresentRect& dst) {
  return s_pre.software && !s_pre.disabled && !g_config.linear_filtering && s_pre.format == SDL_PIXELFORMAT_XRGB8888 &&
         width >= 1 && height >= 1 && ow >= 1 && oh >= 1 && dst.w >= 1 && dst.h >= 1 && dst.x >= 0 && dst.y >= 0 &&
         dst.x + dst.w <= ow && dst.y + dst.h <= oh;
}

// Makes the output texture fit the output; false when it cannot be made
// (SDL then scales this frame).
bool prescale_texture(int ow, int oh) {
  if (!s_pre.output || s_pre.out_w != ow || s_pre.out_h != oh) {
    prescale_release();
    s_pre.output = SDL_CreateTexture(g_renderer, s_pre.format, SDL_TEXTUREACCESS_STREAMING, ow, oh);
    if (!s_pre.output) return false;
    SDL_SetTextureBlendMode(s_pre.output, SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(s_pre.output, SDL_SCALEMODE_NEAREST);
    s_pre.out_w = ow;
    s_pre.out_h = oh;
  }
  return true;
}

// Makes the sampling tables fit the frame's geometry.
void prescale_tables(int width, int height, int ow, int oh, const PresentRect& dst) {
  if (s_pre.window_w != ow || s_pre.window_h != oh || s_pre.src_w != width || s_pre.src_h != height || s_pre.rect.x != dst.x || s_pre.rect.y != dst.y ||
      s_pre.rect.w != dst.w || s_pre.rect.h != dst.h) {
    std::vector<int32_t>& columns = s_pre.columns;
    nearest_table(columns, height, dst.h);  // the rows first
    s_pre.row_runs.clear();
    for (size_t y = 0; y < columns.size(); y++) {
      if (y > 0 && s_pre.row_runs[s_pre.row_runs.size() - 2] == columns[y]) {
        s_pre.row_runs.back()++;
      } else {
        s_pre.row_runs.push_back(columns[y]);
        s_pre.row_runs.push_back(1);
      }
    }
    nearest_table(columns, width, dst.w);
    s_pre.runs.assign(static_cast<size_t>(width), 0);
    for (int32_t c : columns) s_pre.runs[static_cast<size_t>(c)]++;
    s_pre.starts.resize(static_cast<size_t>(width));
    for (int c = 0, pos = 0; c < width; pos += s_pre.runs[static_cast<size_t>(c)], c++)
      s_pre.starts[static_cast<size_t>(c)] = static_cast<uint16_t>(pos);
    // Columns whose four-pixel stores stay inside the row.
    s_pre.long_runs = false;
    s_pre.wide = 0;
    for (int c = 0, pos = 0; c < width; c++) {
      const int k = s_pre.runs[static_cast<size_t>(c)];
      if (pos + (k > 4 ? (k + 3) & ~3 : 4) > dst.w) break;
      s_pre.long_runs |= k > 4;
      s_pre.wide = c + 1;
      pos += k;
    }
    s_pre.block_lanes = 0;  // made again for the new columns when first used
    s_pre.src_w = width;
    s_pre.src_h = height;
    s_pre.rect = dst;
    s_pre.window_w = ow;
    s_pre.window_h = oh;
    // Forgetting the bars also makes the next frame write every row.
    s_pre.bars_window = nullptr;
    s_pre.bars_texture = false;
    s_pre.shown.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    s_pre.masked.resize(static_cast<size_t>(width));
  }
}

// keep_row from column c on, one pixel at a time.
bool keep_row_end(uint32_t* kept, const uint32_t* src, int c, int n, uint32_t top, bool compare) {
  if (compare) {
    while (c < n && kept[c] == ((src[c] & 0x00FFFFFFu) | top)) c++;
    if (c == n) return false;
  }
  for (; c < n; c++) kept[c] = (src[c] & 0x00FFFFFFu) | top;
  return true;
}

// Puts a source row, alpha byte replaced by `top`, into `kept` unless
// (with `compare`) that is what `kept` holds already; whether it did. Only
// reads up to the first difference, so an unchanged row costs no stores.
bool keep_row(uint32_t* kept, const uint32_t* src, int n, uint32_t top, bool compare) {
  int c = 0;
#if defined(__SSE2__)
  const __m128i keep = _mm_set1_epi32(0x00FFFFFF), set = _mm_set1_epi32(static_cast<int>(top));
  auto masked = [&](int at) {
    return _mm_or_si128(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at)), keep), set);
  };
  for (; compare && c + 4 <= n; c += 4) {
    const __m128i same = _mm_cmpeq_epi32(masked(c), _mm_loadu_si128(reinterpret_cast<const __m128i*>(kept + c)));
    if (_mm_movemask_epi8(same) != 0xFFFF) {
      compare = false;
      break;
    }
  }
  if (!compare)
    for (; c + 4 <= n; c += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(kept + c), masked(c));
#endif
  return keep_row_end(kept, src, c, n, top, compare);
}

// One source row scaled across the destination width: source pixel c
// repeated runs[c] times from column starts[c], with the alpha byte replaced
// by `top`. The first `wide` columns are written four pixels per store (a
// run's last store may spill into the next run, which overwrites it, so the
// stores go left to right; `wide` stops where a store would pass the row's
// end), the rest one pixel at a time.
void expand_row(uint32_t* out, const uint32_t* src, const uint16_t* runs, const uint16_t* starts, int n, int wide,
                bool long_runs, uint32_t top) {
  int pos = 0;
  int c = 0;
#if defined(__SSE2__)
  const __m128i keep = _mm_set1_epi32(0x00FFFFFF), set = _mm_set1_epi32(static_cast<int>(top));
  if (!long_runs) {
    // Runs of at most four pixels (window scales up to 4): one store each,
    // four source pixels loaded and masked together.
    for (; c + 4 <= wide; c += 4) {
      const __m128i v =
          _mm_or_si128(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c)), keep), set);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + starts[c]), _mm_shuffle_epi32(v, 0x00));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + starts[c + 1]), _mm_shuffle_epi32(v, 0x55));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + starts[c + 2]), _mm_shuffle_epi32(v, 0xAA));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + starts[c + 3]), _mm_shuffle_epi32(v, 0xFF));
    }
    for (; c < wide; c++)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + starts[c]),
                       _mm_or_si128(_mm_and_si128(_mm_set1_epi32(static_cast<int>(src[c])), keep), set));
    pos = c < n ? starts[c] : 0;
  } else {
    for (; c < wide; c++) {
      const __m128i v = _mm_or_si128(_mm_and_si128(_mm_set1_epi32(static_cast<int>(src[c])), keep), set);
      const int k = runs[c];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + pos), v);
      for (int j = 4; j < k; j += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + pos + j), v);
      pos += k;
    }
  }
#else
  (void)starts;
  (void)wide;
  (void)long_runs;
#endif
  for (; c < n; c++) {
    const uint32_t v = (src[c] & 0x00FFFFFFu) | top;
    for (int j = runs[c]; j > 0; j--) out[pos++] = v;
  }
}

#if TESSERA_PRESENT_AVX2
// The block table for `lanes`-column stores into rows starting `phase`
// pixels past an aligned boundary; false when some block would need more
// than `lanes` neighbouring source pixels.
bool prescale_blocks(int lanes, int phase) {
  if (s_pre.block_lanes == lanes && s_pre.block_phase == phase) return s_pre.blocks;
  const std::vector<int32_t>& columns = s_pre.columns;
  const int w = s_pre.rect.w, width = s_pre.src_w;
  s_pre.block_lanes = lanes;
  s_pre.block_phase = phase;
  s_pre.block_col.clear();
  s_pre.block_base.clear();
  s_pre.block_pick.clear();
  s_pre.blocks = w >= lanes && width >= lanes;
  auto add = [&](int col) {
    const int32_t base = std::min(columns[static_cast<size_t>(col)], width - lanes);
    s_pre.block_col.push_back(col);
    s_pre.block_base.push_back(base);
    for (int i = 0; i < lanes; i++) {
      const int32_t pick = columns[static_cast<size_t>(col + i)] - base;
      if (pick < 0 || pick >= lanes) s_pre.blocks = false;
      s_pre.block_pick.push_back(pick);
    }
  };
  if (!s_pre.blocks) return false;
  add(0);
  int col = (lanes - phase % lanes) % lanes;
  if (col == 0) col = lanes;
  for (; col < w - lanes; col += lanes) add(col);
  if (w > lanes) add(w - lanes);
  return s_pre.blocks;
}

// One block of eight columns stored into `N` rows.
template <int N>
__attribute__((target("avx2"))) inline void put_block_avx2(uint8_t* at, ptrdiff_t pitch, const uint32_t* src,
                                                           int32_t base, const int32_t* pick) {
  const __m256i v = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + base)),
                                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pick)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v);
  if (N > 1) _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + pitch), v);
  if (N > 2) _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 2 * pitch), v);
  if (N > 3) _mm256_storeu_si256(reinterpret_cast<__m256i*>(at + 3 * pitch), v);
}

// Eight destination columns per block, each block stored into `N` rows.
template <int N>
__attribute__((target("avx2"))) void scale_blocks_avx2(uint8_t* out, ptrdiff_t pitch, const uint32_t* src) {
  const int32_t* col = s_pre.block_col.data();
  const int32_t* base = s_pre.block_base.data();
  const int32_t* pick = s_pre.block_pick.data();
  const int last = static_cast<int>(s_pre.block_col.size()) - 1;
  put_block_avx2<N>(out, pitch, src, base[0], pick);
  if (last == 0) return;
  uint8_t* at = out + 4 * static_cast<ptrdiff_t>(col[1]);
#pragma GCC unroll 4
  for (int b = 1; b < last; b++, at += 32) put_block_avx2<N>(at, pitch, src, base[b], pick + 8 * b);
  put_block_avx2<N>(out + 4 * static_cast<ptrdiff_t>(col[last]), pitch, src, base[last], pick + 8 * last);
}

// keep_row eight pixels at a time.
__attribute__((target("avx2"))) bool keep_row_avx2(uint32_t* kept, const uint32_t* src, int n, uint32_t top,
                                                   bool compare) {
  const __m256i keep = _mm256_set1_epi32(0x00FFFFFF), set = _mm256_set1_epi32(static_cast<int>(top));
  auto masked = [&](int at) __attribute__((target("avx2"))) {
    return _mm256_or_si256(_mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + at)), keep),
                           set);
  };
  int c = 0;
  for (; compare && c + 8 <= n; c += 8) {
    const __m256i diff = _mm256_xor_si256(masked(c), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kept + c)));
    if (!_mm256_testz_si256(diff, diff)) {
      compare = false;
      break;
    }
  }
  if (!compare)
    for (; c + 8 <= n; c += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(kept + c), masked(c));
  return keep_row_end(kept, src, c, n, top, compare);
}

// One source row, alpha byte already replaced, scaled into `rows`
// consecutive destination rows, block by block into up to four rows at once.
__attribute__((target("avx2"))) void scale_rows_avx2(uint8_t* out, int pitch, int rows, const uint32_t* masked) {
  for (int done = 0; done < rows; done += 4, out += 4 * static_cast<ptrdiff_t>(pitch)) {
    switch (rows - done) {
      case 1: scale_blocks_avx2<1>(out, pitch, masked); break;
      case 2: scale_blocks_avx2<2>(out, pitch, masked); break;
      case 3: scale_blocks_avx2<3>(out, pitch, masked); break;
      default: scale_blocks_avx2<4>(out, pitch, masked); break;
    }
  }
}

SdlScaler widest_usable() {
  static const SdlScaler cpu = __builtin_cpu_supports("avx2") ? SdlScaler::kAvx2 : SdlScaler::kSse2;
  return std::min(cpu, s_pre.widest);
}
#endif

// Writes the open frame into an output-sized target (the window surface or
// the output texture): black around the destination rectangle (only when
// the geometry or the target changed: both keep their pixels), the frame
// scaled inside it, only the rows that differ from what this target last
// got unless `bars` says its pixels are not ours any more. Each source row
// is scaled once for all the destination rows repeating it: with AVX2
// stored into each of them, otherwise expanded into the first and copied.
void prescale_draw(uint8_t* pixels, int pitch, int ow, int oh, bool bars, Prescale::Target target) {
  const PresentRect r = s_pre.rect;
  if (bars) {
    const uint32_t black = SDL_MapRGBA(SDL_GetPixelFormatDetails(s_pre.format), nullptr, 0, 0, 0, 255);
    for (int y = 0; y < oh; y++) {
      auto* row = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * pitch);
      for (int x = 0; x < ow; x++) row[x] = black;
    }
  }
  // The surface has no alpha byte; SDL's converting blits fill it with ones
  // when they copy one to one and with zeros when they scale.
  const uint32_t top = r.w == s_pre.src_w && r.h == s_pre.src_h ? 0xFF000000u : 0u;
  const bool keeping = s_pre.unkept == 0;
  if (!keeping) s_pre.unkept--;
  const bool every_row = !keeping || bars || s_pre.shown_in != target;
  s_pre.shown_in = keeping ? target : Prescale::Target::kNone;
  int written = 0, rows = 0;
#if TESSERA_PRESENT_AVX2
  // Stores that start on their own width's boundaries where the rows keep
  // one alignment.
  constexpr int lanes = 8;
  const uintptr_t first_px =
      reinterpret_cast<uintptr_t>(pixels + static_cast<size_t>(r.y) * pitch) / 4 + static_cast<uintptr_t>(r.x);
  const int phase = pitch % (lanes * 4) == 0 ? static_cast<int>(first_px % static_cast<uintptr_t>(lanes)) : 0;
  const bool avx2 = widest_usable() != SdlScaler::kSse2;
  const bool blocks = avx2 && prescale_blocks(lanes, phase);
#endif
  const int32_t* runs = s_pre.row_runs.data();
  const int32_t* runs_end = runs + s_pre.row_runs.size();
  for (int y = 0; runs < runs_end; runs += 2) {
    const int sy = runs[0], n = runs[1];
    uint8_t* first = pixels + static_cast<size_t>(r.y + y) * pitch + static_cast<size_t>(r.x) * 4;
    const uint32_t* src =
        reinterpret_cast<const uint32_t*>(s_pre.source + static_cast<size_t>(sy) * static_cast<size_t>(s_pre.source_pitch));
    y += n;
    rows++;
    // The row the AVX2 scaler reads, alpha byte replaced. expand_row
    // replaces it itself and reads the source: reading the row just stored
    // costs it more than that.
    const uint32_t* from = src;
    if (keeping) {
      uint32_t* row = s_pre.shown.data() + static_cast<size_t>(sy) * static_cast<size_t>(s_pre.src_w);
#if TESSERA_PRESENT_AVX2
      const bool changed = avx2 ? keep_row_avx2(row, src, s_pre.src_w, top, !every_row)
                                : keep_row(row, src, s_pre.src_w, top, !every_row);
#else
      const bool changed = keep_row(row, src, s_pre.src_w, top, !every_row);
#endif
      if (!changed) continue;
      from = row;
    }
    written++;
#if TESSERA_PRESENT_AVX2
    if (blocks) {
      if (!keeping) {
        keep_row_avx2(s_pre.masked.data(), src, s_pre.src_w, top, false);
        from = s_pre.masked.data();
      }
      scale_rows_avx2(first, pitch, n, from);
      continue;
    }
#endif
    expand_row(reinterpret_cast<uint32_t*>(first), src, s_pre.runs.data(), s_pre.starts.data(), s_pre.src_w,
               s_pre.wide, s_pre.long_runs, top);
    for (int j = 1; j < n; j++)
      std::memcpy(first + static_cast<size_t>(j) * pitch, first, static_cast<size_t>(r.w) * 4);
  }
  s_pre.rows_written = written;
  if (keeping && !every_row && written * 8 >= rows * 7) s_pre.unkept = Prescale::kUnkeptFrames;
}

// A window whose pixel size changes gets a new surface the next time it is
// asked for, which may well lie at the old addresses when the size comes
// back before the next frame: its pixels are then none of ours.
bool forget_window_pixels(void*, SDL_Event* event) {
  if (event->type == SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED && s_window &&
      event->window.windowID == SDL_GetWindowID(s_window))
    s_pre.bars_window = nullptr;
  return true;
}

// The software renderer draws into the window surface, which SDL shows
// through an accelerated renderer's texture when it can make one. Without a
// GPU that renderer is a software GL, which costs many times a whole
// emulated frame to take the surface each frame; an X server shows the
// surface itself (shared memory), at the cost of a copy. So on X11 the
// surface stays SDL's own, unless the user set SDL's hint for it. (Other
// drivers, Wayland among them, have no surface of their own.)
void keep_window_pixels_on_x11() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && std::strcmp(driver, "x11") == 0 && !SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION))
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
}

}  // namespace

bool SdlRenderer_Init(SDL_Window* window) {
  s_window = window;
  SDL_RemoveEventWatch(forget_window_pixels, nullptr);
  SDL_AddEventWatch(forget_window_pixels, nullptr);
  const Config& c = g_config;
  if (c.shader_path && *c.shader_path)
    std::fprintf(stderr, "Warning: Shaders are supported only with the OpenGL backend\n");
  if (c.output_method == 1) keep_window_pixels_on_x11();
  g_renderer = SDL_CreateRenderer(window, c.output_method == 1 ? "software" : nullptr);
  if (!g_renderer) {
    PresenterInitFailed("Failed to create renderer: %s", SDL_GetError());
    return false;
  }
  if (c.output_method != 1) apply_vsync();
  const char* renderer_name = SDL_GetRendererName(g_renderer);
  s_pre.software = renderer_name && std::strcmp(renderer_name, "software") == 0;
  s_pre.format = s_pre.software ? software_output_format(window) : SDL_PIXELFORMAT_UNKNOWN;
  if (HostGetenv("HOST_PROFILE") || HostGetenv("FRAME_TIMING")) {
    const char* name = SDL_GetRendererName(g_renderer);
    int vsync = -2;
    if (!SDL_GetRenderVSync(g_renderer, &vsync)) vsync = -2;
    std::printf("Renderer: %s (vsync=%d display_hz=%.3f simulation_hz=%.6f)\n", name ? name : "(unknown)", vsync,
                display_hz(), g_simulation_hz);
  }
  g_texture = create_texture(g_snes_width, g_snes_height);
  if (!g_texture) {
    PresenterInitFailed("Failed to create texture: %s", SDL_GetError());
    return false;
  }
  SDL_SetTextureBlendMode(g_texture, SDL_BLENDMODE_NONE);
  apply_scale_mode();
  return true;
}

void SdlRenderer_Destroy() {
  SDL_RemoveEventWatch(forget_window_pixels, nullptr);
  prescale_release();
  s_pre.shown_in = Prescale::Target::kNone;
  s_pre.unkept = s_pre.rows_written = 0;
  s_pre.software = s_pre.active = s_pre.kept = false;
  s_pre.src_w = s_pre.src_h = s_pre.window_w = s_pre.window_h = 0;
  s_pre.bars_surface = nullptr;
  s_pre.bars_window = nullptr;
  if (g_texture) SDL_DestroyTexture(g_texture);
  if (g_renderer) SDL_DestroyRenderer(g_renderer);
  g_texture = nullptr;
  g_renderer = nullptr;
  s_window = nullptr;
  s_locked = false;
}

void SdlRenderer_GetOutputSize(int* width, int* height) {
  if (!g_renderer || !SDL_GetRenderOutputSize(g_renderer, width, height)) {
    *width = 0;
    *height = 0;
  }
}

namespace {

// What BeginDraw and BeginDrawFrom share: the texture sized to the frame,
// the rectangles, and whether this frame goes through the scaler.
bool open_frame(int width, int height) {
  // Widescreen width changes and the double-size menu overlays change the
  // frame size; the texture follows.
  if (!g_texture || g_texture->w != width || g_texture->h != height) {
    if (g_texture) {
      if (s_locked) SDL_UnlockTexture(g_texture);
      s_locked = false;
      SDL_DestroyTexture(g_texture);
    }
    g_texture = create_texture(width, height);
    if (!g_texture) Die("SDL texture allocation failed");
    apply_scale_mode();
  }
  SDL_SetTextureBlendMode(g_texture, SDL_BLENDMODE_NONE);

  int ow = 0, oh = 0;
  SdlRenderer_GetOutputSize(&ow, &oh);
  PresentRect dst = PresentLetterbox(width, height, ow, oh, g_config.display_aspect, g_config.ignore_aspect_ratio != 0);
  if (g_game && g_game->gl_viewport) g_game->gl_viewport(width, height, ow, oh, &dst);
  g_sdl_present_rect = dst;
  g_sdl_renderer_rect = PresentRect{0, 0, width, height};

  s_pre.active = prescale_wanted(width, height, ow, oh, dst);
  s_pre.kept = false;
  if (s_pre.active) {
    s_pre.frame_w = width;
    s_pre.frame_h = height;
  }
  return s_pre.active;
}

}  // namespace

void SdlRenderer_BeginDraw(int width, int height, uint8_t** pixels, int* pitch) {
  *pixels = nullptr;
  *pitch = 0;
  if (open_frame(width, height)) {
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (s_pre.frame.size() < n) s_pre.frame.resize(n);
    s_pre.kept = true;
    s_pre.source = reinterpret_cast<const uint8_t*>(s_pre.frame.data());
    s_pre.source_pitch = width * 4;
    *pixels = reinterpret_cast<uint8_t*>(s_pre.frame.data());
    *pitch = width * 4;
    return;
  }
  const SDL_Rect area{0, 0, width, height};
  void* locked = nullptr;
  if (!SDL_LockTexture(g_texture, &area, &locked, pitch)) {
    std::printf("Failed to lock texture: %s\n", SDL_GetError());
    *pitch = 0;
    return;
  }
  s_locked = true;
  *pixels = static_cast<uint8_t*>(locked);
}

bool SdlRenderer_BeginDrawFrom(int width, int height, const uint8_t* pixels, int pitch) {
  if (!pixels || !open_frame(width, height)) return false;
  s_pre.source = pixels;
  s_pre.source_pitch = pitch;
  return true;
}

namespace {

SdlPresentPath s_last_path = SdlPresentPath::kSdlScaled;

// The window surface when it is the output the software renderer draws on,
// locked if it must be; null otherwise.
SDL_Surface* lock_window_surface(int ow, int oh) {
  if (s_pre.no_surface || !s_window) return nullptr;
  SDL_Surface* surface = SDL_GetWindowSurface(s_window);
  if (!surface || surface->format != s_pre.format || surface->w != ow || surface->h != oh) return nullptr;
  if (SDL_MUSTLOCK(surface) && !SDL_LockSurface(surface)) return nullptr;
  return surface->pixels ? surface : nullptr;
}

// The scaled path of EndDraw; false when it could not run, after the frame
// went into the frame-size texture for SDL to scale instead.
bool present_prescaled() {
  const PresentRect d = g_sdl_present_rect;
  int ow = 0, oh = 0;
  SdlRenderer_GetOutputSize(&ow, &oh);
  void* locked = nullptr;
  int pitch = 0;
  if (!prescale_wanted(s_pre.frame_w, s_pre.frame_h, ow, oh, d)) {
    SDL_UpdateTexture(g_texture, nullptr, s_pre.source, s_pre.source_pitch);
    return false;
  }
  prescale_tables(s_pre.frame_w, s_pre.frame_h, ow, oh, d);
  if (SDL_Surface* surface = lock_window_surface(ow, oh)) {
    // Nothing is queued on the renderer, so presenting shows these pixels.
    // A surface made anew (a resize) has no bars yet; prescale_tables
    // forgets them when the output size changes, should the new one have
    // the old addresses.
    prescale_draw(static_cast<uint8_t*>(surface->pixels), surface->pitch, ow, oh,
                  s_pre.bars_surface != surface || s_pre.bars_window != surface->pixels,
                  Prescale::Target::kWindowSurface);
    s_pre.bars_surface = surface;
    s_pre.bars_window = surface->pixels;
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    s_last_path = SdlPresentPath::kWindowSurface;
    return true;
  }
  if (prescale_texture(ow, oh) && SDL_LockTexture(s_pre.output, nullptr, &locked, &pitch)) {
    // The software renderer hands out the texture's own pixels (or a
    // buffer kept for it) on every lock, so it holds the last frame too.
    prescale_draw(static_cast<uint8_t*>(locked), pitch, ow, oh, !s_pre.bars_texture, Prescale::Target::kTexture);
    s_pre.bars_texture = true;
    SDL_UnlockTexture(s_pre.output);
    const SDL_FRect all{0.0f, 0.0f, static_cast<float>(ow), static_cast<float>(oh)};
    // The texture covers the whole output, bars included: no clear needed.
    SDL_RenderTexture(g_renderer, s_pre.output, &all, &all);
    s_pre.bars_window = nullptr;
    s_last_path = SdlPresentPath::kTexture;
    return true;
  }
  SDL_UpdateTexture(g_texture, nullptr, s_pre.source, s_pre.source_pitch);
  return false;
}

}  // namespace

void SdlRenderer_EndDraw() {
  if (!g_renderer || !g_texture) return;
  if (s_locked) SDL_UnlockTexture(g_texture);
  s_locked = false;
  const bool prescaled = s_pre.active && present_prescaled();
  s_pre.active = false;
  if (prescaled) {
    if (s_before_present_hook) s_before_present_hook();
    SDL_RenderPresent(g_renderer);
    return;
  }
  s_pre.bars_window = nullptr;  // the window is drawn over below
  s_last_path = SdlPresentPath::kSdlScaled;
  SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 255);
  SDL_RenderClear(g_renderer);
  const PresentRect& s = g_sdl_renderer_rect;
  const PresentRect& d = g_sdl_present_rect;
  const SDL_FRect src{static_cast<float>(s.x), static_cast<float>(s.y), static_cast<float>(s.w),
                      static_cast<float>(s.h)};
  const SDL_FRect dst{static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.w),
                      static_cast<float>(d.h)};
  SDL_RenderTexture(g_renderer, g_texture, &src, &dst);
  if (s_before_present_hook) s_before_present_hook();
  SDL_RenderPresent(g_renderer);
}

// The scaler's frame is only written by the host between BeginDraw and
// EndDraw; a locked texture's pixels are gone once it is unlocked.
bool SdlRenderer_FrameKept() { return s_pre.kept; }

void SdlRenderer_Reconfigure() {
  if (!g_renderer) return;
  if (g_config.output_method != 1) apply_vsync();
  apply_scale_mode();
}

void sdl_presenter_before_present_hook_for_tests(void (*hook)()) { s_before_present_hook = hook; }

void sdl_presenter_prescale_for_tests(bool on) { s_pre.disabled = !on; }

void sdl_presenter_window_surface_for_tests(bool on) { s_pre.no_surface = !on; }

bool sdl_presenter_scaler_for_tests(SdlScaler widest) {
  if (s_pre.widest != widest) s_pre.shown_in = Prescale::Target::kNone;
  s_pre.widest = widest;
#if TESSERA_PRESENT_AVX2
  return widest == SdlScaler::kSse2 || __builtin_cpu_supports("avx2");
#else
  return widest == SdlScaler::kSse2;
#endif
}

SdlPresentPath sdl_presenter_last_path_for_tests() { return s_last_path; }

int sdl_presenter_rows_written_for_tests() { return s_pre.rows_written; }

bool sdl_presenter_prescaling_for_tests() { return s_pre.software && !s_pre.disabled && s_pre.format == SDL_PIXELFORMAT_XRGB8888; }
