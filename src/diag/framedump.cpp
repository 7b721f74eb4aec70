/*
 * Writes the machine's memory, picture and video state to files, frame by frame into one folder,
 * and on request a fuller dump of a single moment. FrameDump_Init has to succeed first for the
 * per-frame functions: it fills s_fd and installs framedump_callback, and until then they return
 * without writing. They share in_range for the choice of frames and write_dump for the output,
 * whose first failure sets the flag that FrameDump_Failed returns. snes_state_dump stands apart:
 * it uses neither s_fd nor that flag, takes its target from its arguments and tells failure by its
 * return value.
 */
#include "diag/framedump.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "hw/audio_trace.h"
#include "hw/cart.h"
#include "hw/coproc/superfx.h"
#include "hw/dma.h"
#include "hw/ppu.h"
#include "hw/ppudma.h"
#include "hw/snes.h"
#include "runtime/cpu.h"
#include "runtime/rtl.h"
#include "util/atomic_file.h"
#include "util/bmp_file.h"
#include "util/crc32.h"

namespace {

// The defaults mean "off, but every frame once armed": first 0 and last 0xFFFFFFFF cover the whole
// range of a uint32_t. Assigning a fresh object is therefore enough to disarm the dump.
struct FrameDumpSettings {
  bool armed = false;
  char dir[512] = "";
  bool pixels = false;
  uint32_t first = 0;
  uint32_t last = 0xFFFFFFFFu;
};
FrameDumpSettings s_fd;

// Both ends count: first 10 and last 12 give frames 10, 11 and 12. A first above last matches no
// frame.
bool in_range(uint32_t frame) { return s_fd.armed && frame >= s_fd.first && frame <= s_fd.last; }

// Base 0 lets strtoul take the base from the prefix, so "16" and "0x10" both give 16, while "010"
// is octal and gives 8. An unset or empty variable gives the fallback, but text that does not
// start with a number gives 0.
uint32_t env_frame(const char* name, uint32_t fallback) {
  const char* v = getenv(name);
  if (!v || !v[0]) return fallback;
  return uint32_t(strtoul(v, nullptr, 0));
}

// Exactly "1" switches an option on; "true", "01" or "1 " leave it off.
bool env_is_one(const char* name) {
  const char* v = getenv(name);
  return v && strcmp(v, "1") == 0;
}

// Zero padding keeps the names in frame order when sorted as text: frame 42 with ".json" becomes
// frame_000042.json. From frame 1000000 on the number takes more digits rather than being cut. The
// buffer has room because dir holds at most 511 bytes and the suffixes used here are short.
std::string frame_path(uint32_t frame, const char* suffix) {
  char path[768];
  snprintf(path, sizeof(path), "%s/frame_%06u%s", s_fd.dir, frame, suffix);
  return path;
}

// A frame dump that cannot be written fails the run: the first failure is
// told with its reason (later frames are still tried, and not told again),
// and the program ends with status 1, so a folder that filled up is not
// taken for a complete dump.
bool s_write_failed = false;

void write_dump(uint32_t frame, const std::string& path, const void* data, size_t size) {
  std::string error;
  // The write stands first in the condition on purpose: with s_write_failed tested first, one
  // failure would stop all later frames from being written.
  if (atomic_file_write(path.c_str(), data, size, &error) || s_write_failed) return;
  s_write_failed = true;
  fprintf(stderr, "framedump: frame %u: %s; the run will end with status 1\n", frame, error.c_str());
}

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Formats into a stack buffer first and allocates a second, exact buffer when the text does not
// fit. vsnprintf returns the full length without the terminator, so 1023 characters still fit in
// buf and 1024 take the longer path. A formatting error gives an empty string.
std::string fmt(const char* f, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, f);
  int n = vsnprintf(buf, sizeof(buf), f, ap);
  va_end(ap);
  if (n < 0) return std::string();
  if (size_t(n) < sizeof(buf)) return std::string(buf, size_t(n));
  std::string big(size_t(n) + 1, '\0');
  // The first vsnprintf has used up the argument list, so it must be started afresh before the
  // arguments are read again.
  va_start(ap, f);
  vsnprintf(&big[0], big.size(), f, ap);
  va_end(ap);
  // Drops the extra byte that was needed for vsnprintf's terminator, which would otherwise end up
  // in the written file.
  big.resize(size_t(n));
  return big;
}

// Stores the low byte first whatever the host's byte order, so the dumps are the same on every
// machine: 0x1234 becomes 34 12.
std::vector<uint8_t> words_le(const uint16_t* words, size_t count) {
  std::vector<uint8_t> out(count * 2);
  for (size_t i = 0; i < count; i++) out[2 * i] = uint8_t(words[i]), out[2 * i + 1] = uint8_t(words[i] >> 8);
  return out;
}

// Joins the three register bytes into one number with the first lowest: bytes 0x00, 0x00, 0x20
// give 0x200000.
uint32_t windowsel(const Ppu* p) { return p->windowsel[0] + 256u * p->windowsel[1] + 65536u * p->windowsel[2]; }
// Same packing for two bytes: 0x32 and 0x04 give 0x0432, printed in the JSON as 1074.
uint32_t bg_tile_address(const Ppu* p) { return p->bg_tile_adr[0] + 256u * p->bg_tile_adr[1]; }

// The state dump's files: the binary ones decide the result, the text ones
// only report on standard error.
struct StateDumpWriter {
  char base[1024];
  bool failed = false;

  std::string path(const char* suffix) const { return std::string(base) + suffix; }

  bool write(const char* suffix, const void* data, size_t size) {
    std::string p = path(suffix);
    std::string error;
    if (atomic_file_write(p.c_str(), data, size, &error)) return true;
    // rfind with position 0 tests whether the text starts with the prefix. The message thus
    // depends on the wording of atomic_file_write's errors; if that wording changes, a file that
    // could not be created is reported as one that could not be written.
    if (error.rfind("cannot create", 0) == 0 || error.rfind("cannot replace", 0) == 0)
      fprintf(stderr, "state_dump: cannot open '%s'\n", p.c_str());
    else
      fprintf(stderr, "state_dump: cannot write '%s'\n", p.c_str());
    return false;
  }
  void binary(const char* suffix, const void* data, size_t size) {
    if (!write(suffix, data, size)) failed = true;
  }
  void text(const char* suffix, const std::string& body) { write(suffix, body.data(), body.size()); }
};

// An unknown code yields "?" so that the row stays in the table with all its columns.
const char* wlog_source_name(uint8_t code) {
  switch (code) {
    case 0: return "cpu";
    case 1: return "dma";
    case 2: return "hdma";
    case 3: return "replay";
    default: return "?";
  }
}

const char* port_event_name(uint8_t kind) {
  switch (kind) {
    case kAudioTraceCpuPortWrite: return "cpu_wr";
    case kAudioTraceSpcPortRead: return "spc_rd";
    case kAudioTraceSpcPortWrite: return "spc_wr";
    case kAudioTraceCpuPortRead: return "cpu_rd";
    case kAudioTraceCpuPortApply: return "cpu_ap";
    default: return "?";
  }
}

// Log buffers that cannot be had skip their file.
template <typename T>
bool reserve(std::vector<T>& v, size_t n) {
  // It resizes rather than reserves, because the collectors write straight into data() and the
  // elements must already exist.
  try {
    v.resize(n);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Record buffers kept for the life of the process and reused by every dump.
SuperFxJobRecord* s_gsu_jobs = nullptr;
AudioTracePortEvent* s_port_events = nullptr;

// Builds the JSON by hand, so each piece has to bring its own commas and brackets. Values are
// decimal, since JSON has no hexadecimal numbers.
std::string regs_json(const Ppu* p, uint32_t frame) {
  std::string s;
  s += fmt("{\n  \"frame\": %u,\n", frame);
  s += fmt("  \"inidisp\": %u, \"obsel\": %u, \"bgmode\": %u, \"mosaic\": %u,\n", p->inidisp, p->obsel, p->bgmode,
           p->mosaic);
  s += fmt("  \"bgsc\": [%u, %u, %u, %u], \"bg_tile_adr\": %u,\n", p->bgsc[0], p->bgsc[1], p->bgsc[2], p->bgsc[3],
           bg_tile_address(p));
  s += fmt("  \"hscroll\": [%u, %u, %u, %u], \"vscroll\": [%u, %u, %u, %u],\n", p->hscroll[0], p->hscroll[1],
           p->hscroll[2], p->hscroll[3], p->vscroll[0], p->vscroll[1], p->vscroll[2], p->vscroll[3]);
  s += fmt("  \"m7sel\": %u, \"setini\": %u, \"m7matrix\": [%d, %d, %d, %d, %d, %d, %d, %d],\n", p->m7sel, p->setini,
           p->m7matrix[0], p->m7matrix[1], p->m7matrix[2], p->m7matrix[3], p->m7matrix[4], p->m7matrix[5],
           p->m7matrix[6], p->m7matrix[7]);
  s += fmt("  \"fixed_color\": %u, \"windowsel\": %u, \"wbgobjlog\": %u,\n", p->fixed_color, windowsel(p),
           p->wbgobjlog[0] + 256u * p->wbgobjlog[1]);
  s += fmt("  \"window\": [%u, %u, %u, %u],\n", p->window[0], p->window[1], p->window[2], p->window[3]);
  s += fmt("  \"tm\": %u, \"ts\": %u, \"tmw\": %u, \"tsw\": %u,\n", p->tm, p->ts, p->tmw, p->tsw);
  s += fmt("  \"cgwsel\": %u, \"cgadsub\": %u,\n", p->cgwsel, p->cgadsub);
  s += fmt("  \"hdmaen_last\": %u,\n  \"dma\": [\n", g_tessera_last_hdmaen);
  // Without a machine or its DMA unit the loop is skipped and "dma" becomes an empty array, which
  // is still valid JSON.
  if (g_snes && g_snes->dma) {
    for (int ch = 0; ch < 8; ch++) {
      const DmaChannel& c = g_snes->dma->channel[ch];
      s += fmt("    {\"ch\": %d, \"mode\": %u, \"indirect\": %d, \"fromB\": %d, \"bAdr\": %u, \"aBank\": %u, "
               "\"aAdr\": %u, \"indBank\": %u, \"size\": %u, \"hdmaActive\": %d}%s\n",
               ch, c.mode, c.indirect, c.from_b, c.b_addr, c.a_bank, c.a_addr, c.ind_bank, c.size, c.hdma_active,
               ch < 7 ? "," : "");
    }
  }
  s += "  ]\n}\n";
  return s;
}

}  // namespace

// Checks everything before touching s_fd, so a refused call leaves the earlier settings and
// callback as they were. The environment is read here once, apart from TESSERA_FRAMEDUMP_VIDEO,
// which FrameDump_Ppu looks up itself.
bool FrameDump_Init(const char* dir) {
  namespace fs = std::filesystem;
  const char* name = dir ? dir : "";
  // Every dump is skipped quietly when it cannot be written, so a folder that
  // is not there (or is a file) must be refused now, not met frame by frame.
  std::error_code ec;
  if (!*name) {
    fprintf(stderr, "framedump: no folder given\n");
    return false;
  }
  // The test is >= because the terminator needs a byte too: 511 bytes is the longest name that
  // fits in 512.
  if (strlen(name) >= sizeof(s_fd.dir)) {
    fprintf(stderr, "framedump: the folder name is too long (%zu bytes; at most %zu)\n", strlen(name),
            sizeof(s_fd.dir) - 1);
    return false;
  }
  fs::create_directories(name, ec);
  // The folder itself is tested, not the result of create_directories, which also returns false
  // when the folder was already there.
  if (!fs::is_directory(name)) {
    const bool exists = fs::exists(name);
    fprintf(stderr, "framedump: cannot write frames to '%s': %s\n", name,
            exists ? "it is not a folder" : ec ? ec.message().c_str() : "the folder could not be made");
    return false;
  }
  snprintf(s_fd.dir, sizeof(s_fd.dir), "%s", name);
  s_fd.pixels = env_is_one("TESSERA_FRAMEDUMP_PIXELS");
  s_fd.first = env_frame("TESSERA_FRAMEDUMP_START", 0);
  s_fd.last = env_frame("TESSERA_FRAMEDUMP_END", 0xFFFFFFFFu);
  s_fd.armed = true;
  g_framedump_callback = framedump_callback;
  fprintf(stderr, "framedump: writing to '%s' frames %u..%u\n", s_fd.dir, s_fd.first, s_fd.last);
  return true;
}

// Writes two files per frame, whether or not pixel dumps are on. The checksum is taken over the
// same bytes as the _wram.bin file, so frames can be compared by their small JSON files alone.
void framedump_callback(uint32_t frame, const uint8_t* wram) {
  if (!wram || !in_range(frame)) return;
  uint32_t crc = crc32_compute(wram, kWramSize);
  std::string json = fmt("{\n  \"frame\": %u,\n  \"wram_size\": %u,\n  \"crc32_wram\": \"0x%08X\"\n}\n", frame,
                         unsigned(kWramSize), crc);
  write_dump(frame, frame_path(frame, ".json"), json.data(), json.size());
  write_dump(frame, frame_path(frame, "_wram.bin"), wram, kWramSize);
}

void FrameDump_Present(uint32_t frame, const uint32_t* pixels, int pitch, int width, int height) {
  // The size limits come before the pitch test, so width * 4 is at most 65536 there and cannot
  // overflow.
  if (width < 1 || width > 16384 || height < 1 || height > 16384 || !pixels || !s_fd.pixels) return;
  // pitch counts bytes, not pixels: a 256-pixel row needs at least 1024.
  if (pitch < width * 4 || !in_range(frame)) return;
  std::string bmp = bmp_encode(pixels, width, height, pitch, /*top_down=*/true);
  write_dump(frame, frame_path(frame, ".bmp"), bmp.data(), bmp.size());
}

// Needs TESSERA_FRAMEDUMP_PIXELS as well as TESSERA_FRAMEDUMP_VIDEO. The 32768 words of VRAM make
// 65536 bytes and the 256 of CGRAM make 512.
void FrameDump_Ppu(uint32_t frame, const Ppu* ppu) {
  if (!ppu || !s_fd.pixels || !in_range(frame) || !env_is_one("TESSERA_FRAMEDUMP_VIDEO")) return;
  std::vector<uint8_t> vram = words_le(ppu->vram, 32768);
  write_dump(frame, frame_path(frame, "_vram.bin"), vram.data(), vram.size());
  std::vector<uint8_t> cgram = words_le(ppu->cgram, 256);
  write_dump(frame, frame_path(frame, "_cgram.bin"), cgram.data(), cgram.size());
  const Ppu* p = ppu;
  std::string json =
      fmt("{\"frame\":%u,\"bgmode\":%u,\"bg_tile_address\":%u,\"bg_maps\":[%u,%u,%u,%u],\"hscroll\":[%u,%u,%u,%u],"
          "\"vscroll\":[%u,%u,%u,%u],\"screen_enabled\":[%u,%u],\"screen_windowed\":[%u,%u],\"cgadsub\":%u,"
          "\"cgwsel\":%u,\"fixed_color\":%u,\"windowsel\":%u,\"window_positions\":[%u,%u,%u,%u]}\n",
          frame, p->bgmode, bg_tile_address(p), p->bgsc[0], p->bgsc[1], p->bgsc[2], p->bgsc[3], p->hscroll[0],
          p->hscroll[1], p->hscroll[2], p->hscroll[3], p->vscroll[0], p->vscroll[1], p->vscroll[2], p->vscroll[3],
          p->tm, p->ts, p->tmw, p->tsw, p->cgadsub, p->cgwsel, p->fixed_color, windowsel(p), p->window[0],
          p->window[1], p->window[2], p->window[3]);
  write_dump(frame, frame_path(frame, "_ppu.json"), json.data(), json.size());
}

// Goes on after a failed step, so one call leaves as many files as it can. The caller must see to
// it that first_column + 256 pixels lie within each row. Calls must not overlap, because the job
// and port buffers are shared between them.
int snes_state_dump(const char* dir, const char* name, const uint32_t* pixels, int pitch, int first_column,
                    int height, uint32_t frame) {
  StateDumpWriter w;
  const bool has_dir = dir && dir[0];
  // With no dir the slash is left out too, so the files go to the current folder instead of the
  // root.
  snprintf(w.base, sizeof(w.base), "%s%s%s", has_dir ? dir : "", has_dir ? "/" : "", name ? name : "");
  const Ppu* ppu = g_ppu;
  const Cart* cart = g_snes ? g_snes->cart : nullptr;

  // 1. The framebuffer: the central 256 columns of each row.
  const bool with_pixels = pixels && height > 0;
  if (with_pixels) {
    std::vector<uint32_t> fb;
    try {
      fb.resize(size_t(height) * 256);
    } catch (const std::bad_alloc&) {
      // Missing memory for the picture counts as a failed binary file, but the memories and logs
      // below are still written.
      w.failed = true;
    }
    if (!fb.empty()) {
      const uint8_t* base = reinterpret_cast<const uint8_t*>(pixels);
      for (int y = 0; y < height; y++)
        memcpy(&fb[size_t(y) * 256], base + size_t(y) * size_t(pitch) + size_t(first_column) * 4, 1024);
      w.binary(".fb.bgrx", fb.data(), fb.size() * 4);
      // Bottom-up rows: start at the last row and walk upwards.
      std::string bmp = bmp_encode24(&fb[size_t(height - 1) * 256], 256, height, -1024, /*top_down=*/false);
      w.binary(".fb.bmp", bmp.data(), bmp.size());
    }
  }
  // 2-4. Memories.
  w.binary(".wram.bin", g_ram, kWramSize);
  if (ppu) {
    std::vector<uint8_t> vram = words_le(ppu->vram, 32768);
    w.binary(".vram.bin", vram.data(), vram.size());
    std::vector<uint8_t> cgram = words_le(ppu->cgram, 256);
    w.binary(".cgram.bin", cgram.data(), cgram.size());
    std::vector<uint8_t> oam = words_le(ppu->oam, 256);
    // The 32 bytes of high OAM follow the 512 bytes of the main table, which makes a file of 544
    // bytes.
    oam.insert(oam.end(), ppu->high_oam, ppu->high_oam + 32);
    w.binary(".oam.bin", oam.data(), oam.size());
  }
  if (cart && cart->sram && cart->sram_size) w.binary(".sram.bin", cart->sram, cart->sram_size);

  // 5. Registers.
  w.text(".regs.json", ppu ? regs_json(ppu, frame) : std::string());

  // 6. The frame's PPU register writes.
  std::vector<PpuWlogEntry> items;
  if (reserve(items, 65536)) {
    int evicted = 0;
    int n = ppu_wlog_collect(frame, items.data(), int(items.size()), &evicted);
    std::string s = fmt("# frame\tline\taddr\tvalue\tsource%s\n", evicted ? "\t(ring evicted part of this frame)" : "");
    for (int i = 0; i < n; i++) {
      const PpuWlogEntry& e = items[size_t(i)];
      // The cast to int16_t brings back the sign of the line: a stored 0xFFFF prints as -1, not
      // 65535.
      s += fmt("%u\t%d\t%04X\t%02X\t%s\n", e.frame, int(int16_t(e.line)), e.addr, e.value, wlog_source_name(e.source));
    }
    w.text(".ppuw.tsv", s);
  }
  // 7. DMA events.
  std::vector<PpuDmaEvent> events;
  if (reserve(events, 4096)) {
    int evicted = 0;
    int n = ppudma_dma_collect(frame, events.data(), int(events.size()), &evicted);
    std::string s = fmt("# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize%s\n",
                        evicted ? "\t(ring evicted part of this frame)" : "");
    for (int i = 0; i < n; i++) {
      const PpuDmaEvent& e = events[size_t(i)];
      // The B-bus register is printed as its full address by putting 21 in front: b_reg 0x18
      // appears as 2118.
      s += fmt("%d\t%d\t%s\t%u\t%s\t%02X:%04X\t21%02X\t%04X\t%u\n", e.frame, e.scanline, e.phase ? "raster" : "cpu",
               e.channel, e.direction ? "B2A" : "A2B", e.src_bank, e.src_addr, e.b_reg, e.dest, e.size);
    }
    w.text(".dma.tsv", s);
  }
  // 8. Super FX jobs.
  if (cart && cart->superfx && (s_gsu_jobs || (s_gsu_jobs = new (std::nothrow) SuperFxJobRecord[4096]))) {
    // No frame is passed here and none is filtered out, unlike the two logs above, so jobs from
    // other frames can appear. The start and stop clocks tell them apart.
    int n = superfx_job_log(s_gsu_jobs, 4096);
    std::string s = "# start_master\tstop_master\tclocks\tpc24\n";
    for (int i = 0; i < n; i++) {
      const SuperFxJobRecord& j = s_gsu_jobs[i];
      // A stop_time of 0 is taken as a job with no end yet and gives -1 clocks. Otherwise a start
      // of 1000 and a stop of 1600 give 600.
      long long clocks = j.stop_time ? (long long)(j.stop_time - j.start_time) : -1;
      s += fmt("%llu\t%llu\t%lld\t%06X\n", (unsigned long long)j.start_time, (unsigned long long)j.stop_time, clocks,
               j.start_address & 0xFFFFFFu);
    }
    w.text(".gsu.tsv", s);
  }
  // 9. APU port traffic.
  if (s_port_events || (s_port_events = new (std::nothrow) AudioTracePortEvent[kAudioTracePortRing])) {
    int n = audio_trace_copy_port_events(0, kAudioTracePortRing, s_port_events, nullptr, nullptr);
    std::string s = "# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n";
    for (int i = 0; i < n; i++) {
      const AudioTracePortEvent& e = s_port_events[i];
      // dot is printed under the heading "hclock", and the frame column is cut to 32 bits.
      s += fmt("%u\t%u\t%u\t%s\t%u\t%02X\t%llu\n", uint32_t(e.frame), unsigned(e.scanline), e.dot,
               port_event_name(e.kind), e.port, e.value, (unsigned long long)e.sample);
    }
    w.text(".apu.tsv", s);
  }
  // 10. What the set is.
  w.text(".info.json",
         fmt("{\"frame\": %u, \"fb_width\": 256, \"fb_height\": %d, \"pixel_format\": \"BGRX8888\", \"source\": "
             "\"tessera\", \"layer_mask\": %u, \"sram_size\": %u, \"master_clock\": %llu, \"vpos\": %u, \"hpos\": "
             "%u}\n",
             frame, with_pixels ? height : 0, g_snes_ppu_dbg_layer_mask, cart ? cart->sram_size : 0u,
             (unsigned long long)g_cpu.master_cycles, g_snes ? g_snes->v : 0u, g_snes ? g_snes->h : 0u));
  // A text file that failed does not change the result; a binary one, or missing memory for the
  // picture, gives -1.
  return w.failed ? -1 : 0;
}

// Once set, the flag stays set for the run, even if later frames are written well. Failures in
// snes_state_dump do not show here.
bool FrameDump_Failed() { return s_write_failed; }

void framedump_reset_for_tests() {
  s_fd = FrameDumpSettings{};
  s_write_failed = false;
  // The hook is cleared just when it is ours, so a callback installed by other code survives the
  // reset.
  if (g_framedump_callback == framedump_callback) g_framedump_callback = nullptr;
}
