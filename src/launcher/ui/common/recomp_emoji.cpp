/*
 * Finds emoji clusters in UTF-8 text and draws those that are country flags from a loaded picture
 * sheet. Scanning decodes code points, measures one element at a time and joins elements across
 * zero-width joiners; it needs no sheet. Drawing turns the eight bytes of a flag pair into two
 * letters, which pick a cell of the sheet held in s_flags, and resamples that cell to the height
 * asked for. A sheet has to be loaded first; until then rendering returns 0. The pixel buffer of a
 * rendered image belongs to the caller, who hands it back through recomp_emoji_free.
 */
#include "launcher/ui/common/recomp_emoji.h"

#include <stb/stb_image.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Both ends are included, so a single code point has lo equal to hi.
struct Range {
  uint32_t lo, hi;
};

// Code points drawn as emoji by default.
const Range kEmojiPresentation[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

// Code points drawn as text unless U+FE0F asks for the emoji form.
const Range kTextPresentation[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},   {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328},   {0x23CF, 0x23CF},
    {0x23ED, 0x23EF},   {0x23F1, 0x23F2},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},
    {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FC},   {0x2600, 0x2604},   {0x260E, 0x260E},
    {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D},   {0x2620, 0x2620},   {0x2622, 0x2623},
    {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},   {0x2638, 0x263A},   {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666},   {0x2668, 0x2668},
    {0x267B, 0x267B},   {0x267E, 0x267E},   {0x2692, 0x2697},   {0x2699, 0x2699},   {0x269B, 0x269C},
    {0x26A0, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CF},   {0x26D1, 0x26D1},   {0x26D3, 0x26D3},
    {0x26E9, 0x26F1},   {0x26F4, 0x26F4},   {0x26F7, 0x26F9},   {0x2702, 0x2704},   {0x2708, 0x2709},
    {0x270C, 0x270D},   {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716},
    {0x271D, 0x271D},   {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},
    {0x2763, 0x2764},   {0x27A1, 0x27A1},   {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030},
    {0x303D, 0x303D},   {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F},
    {0x1F202, 0x1F202}, {0x1F237, 0x1F237},
};

template <size_t N>
bool in(const Range (&set)[N], uint32_t cp) {
  for (const Range& r : set)
    if (cp >= r.lo && cp <= r.hi) return true;
  return false;
}

bool is_cont(uint8_t b) { return (b & 0xC0) == 0x80; }

// Bytes consumed and the code point; malformed input is one byte of U+FFFD.
size_t utf8_decode(const uint8_t* s, size_t n, uint32_t* cp) {
  // An empty rest reports 0 bytes, which callers take as the end of the text. In the branches
  // below the length is tested before the continuation bytes are read, so a sequence cut off by
  // the end is never read past it.
  if (n == 0) {
    *cp = 0;
    return 0;
  }
  const uint8_t b = s[0];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  if ((b & 0xE0) == 0xC0 && n >= 2 && is_cont(s[1])) {
    *cp = (uint32_t(b & 0x1F) << 6) | (s[1] & 0x3F);
    return 2;
  }
  if ((b & 0xF0) == 0xE0 && n >= 3 && is_cont(s[1]) && is_cont(s[2])) {
    *cp = (uint32_t(b & 0x0F) << 12) | (uint32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    return 3;
  }
  // F0 9F 87 A6 gives 0x1F000 + 0x1C0 + 0x26 = 0x1F1E6, the regional indicator for A.
  if ((b & 0xF8) == 0xF0 && n >= 4 && is_cont(s[1]) && is_cont(s[2]) && is_cont(s[3])) {
    *cp = (uint32_t(b & 0x07) << 18) | (uint32_t(s[1] & 0x3F) << 12) | (uint32_t(s[2] & 0x3F) << 6) | (s[3] & 0x3F);
    return 4;
  }
  *cp = 0xFFFD;
  // One byte only, so the scan moves forward on bad input and can pick up again at the next good
  // lead byte.
  return 1;
}

bool regional(uint32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }
bool skin_tone(uint32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }

// Decodes the code point at `p`, or 0 bytes at the end.
size_t peek(const uint8_t* s, size_t len, size_t p, uint32_t* cp) { return p < len ? utf8_decode(s + p, len - p, cp) : 0; }

// Length of the emoji element at `p`, or 0.
size_t scan_element(const uint8_t* s, size_t len, size_t p) {
  uint32_t b = 0, c = 0;
  const size_t nb = peek(s, len, p, &b);
  if (nb == 0) return 0;
  size_t q = p + nb;
  // Two regional indicators make one flag of 8 bytes; one without a partner still counts as an
  // element of its own 4 bytes.
  if (regional(b)) {
    const size_t nc = peek(s, len, q, &c);
    return nc && regional(c) ? q + nc - p : nb;
  }
  // Keycaps: the character, an optional U+FE0F, then U+20E3. Without the closing U+20E3 the result
  // is 0, so ordinary digits, '#' and '*' stay text.
  if (b == '#' || b == '*' || (b >= '0' && b <= '9')) {
    size_t nc = peek(s, len, q, &c);
    if (nc && c == 0xFE0F) {
      q += nc;
      nc = peek(s, len, q, &c);
    }
    return nc && c == 0x20E3 ? q + nc - p : 0;
  }
  // Has to be tested before the text table, since the two overlap: U+26CE, for one, is in both and
  // must count as an emoji without U+FE0F.
  if (in(kEmojiPresentation, b)) {
    size_t nc = peek(s, len, q, &c);
    if (nc && c == 0xFE0F) {
      q += nc;
      nc = peek(s, len, q, &c);
    }
    // The skin tones themselves lie in this table's range 0x1F300 to 0x1F64F. Testing b keeps two
    // tones in a row as two elements instead of letting the second modify the first.
    if (!skin_tone(b) && nc && skin_tone(c)) {
      q += nc;
      nc = peek(s, len, q, &c);
    }
    // A tag run, as in the flags of regions, counts only when the cancel tag U+E007F closes it.
    // The probe t runs ahead and q moves only on that tag, so an unfinished run leaves the element
    // at its length before the tags.
    if (nc && c >= 0xE0020 && c <= 0xE007E) {
      size_t t = q;
      while (true) {
        const size_t nt = peek(s, len, t, &c);
        if (!nt) break;  // ran out before the cancel tag: no tag run
        if (c == 0xE007F) {
          q = t + nt;
          break;
        }
        if (c < 0xE0020 || c > 0xE007E) break;
        t += nt;
      }
    }
    return q - p;
  }
  if (in(kTextPresentation, b)) {
    size_t nc = peek(s, len, q, &c);
    // Without U+FE0F directly behind it, a code point of this table is plain text.
    if (!nc || c != 0xFE0F) return 0;
    q += nc;
    nc = peek(s, len, q, &c);
    if (nc && skin_tone(c)) q += nc;
    return q - p;
  }
  return 0;
}

// The decoded sheet. Cells are indexed by first letter * 26 + second letter, so D and E (3 and 4)
// give cell 82; present tells which cells hold a picture.
struct FlagSheet {
  std::vector<uint8_t> rgba;
  int width = 0, cell_w = 0, cell_h = 0;
  bool present[26 * 26] = {};
  bool loaded = false;
};
FlagSheet s_flags;

// Either case gives 0 to 25; -1 stands for anything that is not a Latin letter.
int letter(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

}  // namespace

extern "C" {

int recomp_emoji_scan(const char* text, size_t length, size_t start, size_t* out_start, size_t* out_length) {
  // The outputs are written only when a cluster is found.
  if (!text || !out_start || !out_length) return 0;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  size_t p = start;
  while (p < length) {
    const size_t first = scan_element(s, length, p);
    if (first == 0) {
      uint32_t cp;
      // p is below length here, so the decoder consumes at least one byte and the loop ends.
      p += peek(s, length, p, &cp);
      continue;
    }
    size_t end = p + first;
    while (true) {
      uint32_t cp = 0;
      const size_t nj = peek(s, length, end, &cp);
      // U+200D joins the next element to the cluster. A joiner with no emoji behind it is left
      // outside, so the cluster ends before it.
      if (!nj || cp != 0x200D) break;
      const size_t next = scan_element(s, length, end + nj);
      if (!next) break;
      end += nj + next;
    }
    *out_start = p;
    *out_length = end - p;
    return 1;
  }
  return 0;
}

// These queries report that no colour font backend exists, which leaves the flag sheet as the one
// source of pictures.
const char* recomp_emoji_backend_name() { return "none"; }
int recomp_emoji_backend_available() { return 0; }
const char* recomp_emoji_freetype_name() { return "none"; }
int recomp_emoji_render_win32() { return 0; }
int recomp_emoji_render_freetype() { return 0; }

int recomp_emoji_render(const char* utf8, size_t length, int pixel_height, RecompEmojiImage* out) {
  if (!utf8 || !out || length == 0 || pixel_height <= 0) return 0;
  *out = RecompEmojiImage{};
  char a = 0, b = 0;
  // The text has to be exactly one flag pair; a flag with more bytes around it is refused.
  if (recomp_emoji_flags_code(utf8, length, &a, &b) && recomp_emoji_flags_has(a, b))
    return recomp_emoji_flags_render(a, b, pixel_height, out);
  return 0;
}

void recomp_emoji_free(RecompEmojiImage* image) {
  if (!image) return;
  // The pixels come from calloc, hence free. Clearing the record afterwards makes a second call on
  // the same image harmless.
  std::free(image->pixels);
  *image = RecompEmojiImage{};
}

int recomp_emoji_flags_load_rgba(const uint8_t* rgba, int width, int height) {
  // The lower bounds are needed beside the remainder tests, because 0 and negative multiples of 26
  // would pass those.
  if (!rgba || width < 26 || height < 26 || width % 26 || height % 26) return 0;
  FlagSheet sheet;
  sheet.rgba.assign(rgba, rgba + size_t(width) * size_t(height) * 4);
  sheet.width = width;
  sheet.cell_w = width / 26;
  sheet.cell_h = height / 26;
  for (int r = 0; r < 26; r++)
    for (int c = 0; c < 26; c++) {
      bool any = false;
      // A cell counts as present once one of its pixels has a non-zero alpha; both loops stop at
      // the first such pixel.
      for (int y = r * sheet.cell_h; y < (r + 1) * sheet.cell_h && !any; y++)
        for (int x = c * sheet.cell_w; x < (c + 1) * sheet.cell_w && !any; x++)
          any = sheet.rgba[(size_t(y) * size_t(width) + size_t(x)) * 4 + 3] != 0;
      sheet.present[r * 26 + c] = any;
    }
  sheet.loaded = true;
  // The sheet is built aside and moved in whole, so a rejected size never touches the one in use.
  s_flags = std::move(sheet);
  return 1;
}

int recomp_emoji_flags_load(const char* path) {
  if (!path || !*path) return 0;
  FILE* f = std::fopen(path, "rb");
  if (!f) return 0;
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  // Only PNG: the decoder would take other formats too.
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The decoder takes its length as an int, so larger files are refused before the cast.
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kPngSignature, 8) != 0 || bytes.size() > INT32_MAX) return 0;
  int w = 0, h = 0, channels = 0;
  // The final 4 asks for RGBA whatever the file holds; channels receives the file's own count and
  // is not used.
  stbi_uc* rgba = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels, 4);
  if (!rgba) return 0;
  const int ok = recomp_emoji_flags_load_rgba(rgba, w, h);
  // Can be released at once, since the loader above has copied the pixels.
  stbi_image_free(rgba);
  return ok;
}

int recomp_emoji_flags_available() { return s_flags.loaded ? 1 : 0; }

void recomp_emoji_flags_unload() { s_flags = FlagSheet{}; }

int recomp_emoji_flags_code(const char* utf8, size_t length, char* out_first, char* out_second) {
  if (!utf8 || length != 8) return 0;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(utf8);
  for (int i = 0; i < 2; i++) {
    const uint8_t* q = s + 4 * i;
    // A regional indicator is F0 9F 87 followed by A6 (A) to BF (Z).
    if (q[0] != 0xF0 || q[1] != 0x9F || q[2] != 0x87 || q[3] < 0xA6 || q[3] > 0xBF) return 0;
  }
  // 0xA6 - 0x65 = 0x41, which is 'A', and 0xBF - 0x65 = 0x5A, which is 'Z'.
  if (out_first) *out_first = static_cast<char>(s[3] - 0x65);
  if (out_second) *out_second = static_cast<char>(s[7] - 0x65);
  return 1;
}

int recomp_emoji_flags_has(char first, char second) {
  const int a = letter(first), b = letter(second);
  return s_flags.loaded && a >= 0 && b >= 0 && s_flags.present[a * 26 + b] ? 1 : 0;
}

int recomp_emoji_flags_render(char first, char second, int pixel_height, RecompEmojiImage* out) {
  if (!out) return 0;
  *out = RecompEmojiImage{};
  const int a = letter(first), b = letter(second);
  if (!s_flags.loaded || a < 0 || b < 0 || pixel_height <= 0 || !s_flags.present[a * 26 + b]) return 0;
  const int cw = s_flags.cell_w, ch = s_flags.cell_h;
  const int H = pixel_height;
  // Keeps the cell's proportions, rounded to the nearest pixel: a 40 x 30 cell at height 15 comes
  // out 20 wide.
  const int W = static_cast<int>(static_cast<float>(H) * static_cast<float>(cw) / static_cast<float>(ch) + 0.5f);
  if (W <= 0) return 0;
  // Zeroed memory matters: pixels skipped below stay fully transparent.
  uint8_t* px = static_cast<uint8_t*>(std::calloc(size_t(W) * size_t(H), 4));
  if (!px) return 0;
  const float sx = static_cast<float>(cw) / static_cast<float>(W);
  const float sy = static_cast<float>(ch) / static_cast<float>(H);
  const int ox = b * cw, oy = a * ch;
  for (int y = 0; y < H; y++) {
    const int y0 = static_cast<int>(static_cast<float>(y) * sy);
    int y1 = static_cast<int>(static_cast<float>(y + 1) * sy);
    // When enlarging, a target row can cover less than one source row; it then samples that one
    // row. The columns below follow the same rule.
    if (y1 < y0 + 1) y1 = y0 + 1;
    if (y1 > ch) y1 = ch;
    if (y1 <= y0) continue;
    for (int x = 0; x < W; x++) {
      const int x0 = static_cast<int>(static_cast<float>(x) * sx);
      int x1 = static_cast<int>(static_cast<float>(x + 1) * sx);
      if (x1 < x0 + 1) x1 = x0 + 1;
      if (x1 > cw) x1 = cw;
      float n = 0, sum_a = 0, r = 0, g = 0, bl = 0;
      for (int sy_i = y0; sy_i < y1; sy_i++)
        for (int sx_i = x0; sx_i < x1; sx_i++) {
          const uint8_t* s = &s_flags.rgba[(size_t(oy + sy_i) * size_t(s_flags.width) + size_t(ox + sx_i)) * 4];
          // Colours are weighted by alpha so that transparent pixels do not bleed into the edges.
          // Two opaque pixels of red 255 and two clear ones give sum_a 2 and r 510: red stays 255,
          // while alpha becomes 2 / 4 * 255, rounded to 128.
          const float al = static_cast<float>(s[3]) / 255.0f;
          n += 1;
          sum_a += al;
          r += s[0] * al;
          g += s[1] * al;
          bl += s[2] * al;
        }
      // Also keeps the divisions below from dividing by zero.
      if (n == 0 || sum_a <= 0) continue;
      auto clamp8 = [](float v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      uint8_t* o = px + (size_t(y) * size_t(W) + size_t(x)) * 4;
      o[0] = clamp8(static_cast<float>(static_cast<int>(r / sum_a + 0.5f)));
      o[1] = clamp8(static_cast<float>(static_cast<int>(g / sum_a + 0.5f)));
      o[2] = clamp8(static_cast<float>(static_cast<int>(bl / sum_a + 0.5f)));
      o[3] = clamp8(static_cast<float>(static_cast<int>(sum_a / n * 255.0f + 0.5f)));
    }
  }
  out->width = W;
  out->height = H;
  out->pixels = px;
  return 1;
}
}
