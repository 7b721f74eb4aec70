#include "hw/msu1.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>
#include "hw/apu_lock.h"

namespace {

// Track files are 44.1 kHz; positions are 32.32 fixed point in source frames
// so that splitting a block into several mixer calls changes nothing.
constexpr double kTrackRate = 44100.0;
constexpr uint64_t kOne = 1ull << 32;
constexpr uint64_t kFracMask = kOne - 1;
constexpr int kMaxCarry = 8;
// Output frames mixed per pass; bounds the source buffer for any rate.
constexpr int kChunkFrames = 4096;
constexpr double kDefaultOutputRate = 32040.0;
// Source frames read ahead of the mixer (about 93 ms of a track).
constexpr size_t kAheadFrames = 4096;

struct Msu1State {
  bool enabled = false;
  bool awaiting_rom = false;
  bool base_set = false;
  char base[MSU1_BASE_MAX + 1] = {};

  FILE* data = nullptr;
  bool data_tried = false;
  uint8_t seek[4] = {};

  uint16_t track = 0;
  FILE* track_file = nullptr;
  uint32_t loop_point = 0;
  uint32_t data_start = 0;

  bool playing = false;
  bool repeat = false;
  bool missing = false;
  uint8_t volume = 255;

  uint64_t phase = 0;  // fraction of a source frame, low 32 bits only
  std::vector<int16_t> buf;
  int16_t carry[kMaxCarry * 2] = {};
  int carry_frames = 0;

  // Frames read from the track ahead of the mixer: a ring of kAheadFrames,
  // the next ones the file would give. `ahead_end`: the reader met the end
  // of the file and, by the repeat setting then, playback stops once these
  // frames are played.
  std::vector<int16_t> ahead;
  size_t ahead_head = 0;
  size_t ahead_count = 0;
  bool ahead_end = false;

  Msu1TrackResolver resolver = nullptr;
  void* resolver_ctx = nullptr;
};

Msu1State s_msu;
bool s_env_read = false;
bool s_env_set = false;
std::string s_env_value;

// Guards the track file and what is read from it (the read-ahead ring, the
// loop point, playing and repeat), so that the audio thread can read ahead
// without the audio lock: a slow disk then holds up only the audio thread,
// not the emulation thread at its next APU port write. Taken inside the
// audio lock where both are held; the read-ahead takes only this one.
std::mutex s_track_mutex;

void (*s_lock_fn)() = RtlApuLock;
void (*s_unlock_fn)() = RtlApuUnlock;
double (*s_rate_fn)() = nullptr;

struct AudioLock : RtlApuLockScope {
  AudioLock() : RtlApuLockScope(s_lock_fn, s_unlock_fn) {}
};

// Opens a regular file for reading; a folder or anything else counts as absent
// (a folder would open but never yield data).
FILE* open_regular(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return nullptr;
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(f);
    return nullptr;
  }
  return f;
}

void close_files(Msu1State& s) {
  if (s.data) std::fclose(s.data);
  if (s.track_file) std::fclose(s.track_file);
  s.data = nullptr;
  s.track_file = nullptr;
}

void reset_state(Msu1State& s) {
  std::lock_guard<std::mutex> track(s_track_mutex);
  close_files(s);
  s.buf.clear();
  s.buf.shrink_to_fit();
  s = Msu1State();
}

void clear_ahead() {
  s_msu.ahead_head = 0;
  s_msu.ahead_count = 0;
  s_msu.ahead_end = false;
}

void copy_base(const char* text) {
  std::snprintf(s_msu.base, sizeof s_msu.base, "%s", text);
}

bool equals_any_case(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// A pack folder holds "<prefix>-<n>.pcm" files; the prefix with the most
// tracks names the pack.
void resolve_base_if_dir() {
  struct stat st;
  if (stat(s_msu.base, &st) != 0 || !S_ISDIR(st.st_mode)) return;

  std::string dir = s_msu.base;
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  copy_base(dir.c_str());

  DIR* d = opendir(dir.c_str());
  if (!d) return;
  struct Candidate {
    std::string prefix;
    int count;
  };
  std::vector<Candidate> seen;
  while (struct dirent* e = readdir(d)) {
    const char* name = e->d_name;
    size_t len = std::strlen(name);
    if (len <= 6 || strcasecmp(name + len - 4, ".pcm") != 0) continue;
    size_t stem = len - 4;
    size_t i = stem;
    while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') --i;
    if (i == stem || i == 0 || name[i - 1] != '-') continue;
    size_t prefix_len = i - 1;
    if (prefix_len < 1 || prefix_len > MSU1_BASE_MAX) continue;
    std::string prefix(name, prefix_len);
    auto it = std::find_if(seen.begin(), seen.end(), [&](const Candidate& c) { return c.prefix == prefix; });
    if (it != seen.end()) {
      ++it->count;
    } else if (seen.size() < 16) {
      seen.push_back({prefix, 1});
    }
  }
  closedir(d);
  if (seen.empty()) return;

  const Candidate* best = &seen[0];
  for (const Candidate& c : seen)
    if (c.count > best->count) best = &c;
  std::string joined = dir + "/" + best->prefix;
  // A name that does not fit would point at some other file; keep the folder.
  if (joined.size() > MSU1_BASE_MAX) return;
  copy_base(joined.c_str());
  std::fprintf(stderr, "[MSU-1] pack base auto-detected: %s (%d tracks)\n", s_msu.base, best->count);
}

bool data_file_ready() {
  if (!s_msu.data && !s_msu.data_tried) {
    s_msu.data_tried = true;
    char path[MSU1_BASE_MAX + 8];
    std::snprintf(path, sizeof path, "%s.msu", s_msu.base);
    s_msu.data = open_regular(path);
  }
  return s_msu.data != nullptr;
}

void select_track() {
  std::lock_guard<std::mutex> track(s_track_mutex);
  clear_ahead();
  if (s_msu.track_file) std::fclose(s_msu.track_file);
  s_msu.track_file = nullptr;
  s_msu.playing = false;
  s_msu.missing = false;
  s_msu.phase = 0;
  s_msu.carry_frames = 0;
  s_msu.loop_point = 0;
  s_msu.data_start = 0;

  char path[MSU1_TRACK_PATH_SIZE];
  bool have_path;
  if (s_msu.resolver) {
    std::memset(path, 0, sizeof path);
    have_path = s_msu.resolver(s_msu.resolver_ctx, s_msu.base, s_msu.track, path, sizeof path) &&
                std::memchr(path, 0, sizeof path) != nullptr && path[0] != 0;
  } else {
    have_path = std::snprintf(path, sizeof path, "%s-%u.pcm", s_msu.base, (unsigned)s_msu.track) <
                (int)sizeof path;
  }
  FILE* f = have_path ? open_regular(path) : nullptr;
  if (!f) {
    s_msu.missing = true;
    return;
  }
  uint8_t head[8];
  if (std::fread(head, 1, 8, f) == 8 && std::memcmp(head, "MSU1", 4) == 0) {
    s_msu.data_start = 8;
    s_msu.loop_point = (uint32_t)head[4] | (uint32_t)head[5] << 8 | (uint32_t)head[6] << 16 |
                       (uint32_t)head[7] << 24;
  } else if (fseeko(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    s_msu.missing = true;
    return;
  }
  s_msu.track_file = f;
}

// Reads up to `frames` whole stereo frames; returns how many arrived.
size_t read_frames(int16_t* dst, size_t frames) {
  size_t got = std::fread(dst, 1, frames * 4, s_msu.track_file) / 4;
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t i = 0; i < got * 2; ++i) {
      uint16_t v = (uint16_t)dst[i];
      dst[i] = (int16_t)(uint16_t)(v >> 8 | v << 8);
    }
  }
  return got;
}

// Fills buf[have, needed) from the track, going back to the loop point at
// the end when repeat is set. A loop point at or past the end of the file
// yields nothing after the seek and ends playback instead of spinning.
size_t fill_from_track(int16_t* buf, size_t have, size_t needed) {
  bool just_seeked = false;
  while (have < needed) {
    size_t got = read_frames(buf + have * 2, needed - have);
    have += got;
    if (have == needed) break;
    if (!s_msu.repeat || (got == 0 && just_seeked)) {
      s_msu.playing = false;
      break;
    }
    off_t pos = (off_t)s_msu.data_start + (off_t)4 * (off_t)s_msu.loop_point;
    if (fseeko(s_msu.track_file, pos, SEEK_SET) != 0) {
      s_msu.playing = false;
      break;
    }
    just_seeked = true;
  }
  return have;
}

// Moves up to needed - have read-ahead frames into buf[have, ...); returns
// the new count.
size_t take_ahead(int16_t* buf, size_t have, size_t needed) {
  while (have < needed && s_msu.ahead_count > 0) {
    size_t n = std::min({needed - have, s_msu.ahead_count, kAheadFrames - s_msu.ahead_head});
    std::memcpy(buf + have * 2, s_msu.ahead.data() + s_msu.ahead_head * 2, n * 4);
    have += n;
    s_msu.ahead_head = (s_msu.ahead_head + n) % kAheadFrames;
    s_msu.ahead_count -= n;
  }
  return have;
}

int16_t clamp16(int64_t v) { return (int16_t)std::clamp<int64_t>(v, -32768, 32767); }

void mix_chunk(int16_t* out, int count, uint64_t step) {
  const uint64_t phase = s_msu.phase;
  const uint64_t last = (uint64_t)(count - 1) * step + phase;
  const uint64_t end = (uint64_t)count * step + phase;
  // Enough frames for the last output's two neighbours and for every frame
  // the position passes, so that no frame is skipped at low output rates.
  const size_t needed = std::max<size_t>((size_t)(last >> 32) + 2, (size_t)(end >> 32));

  if (s_msu.buf.size() < needed * 2) {
    try {
      s_msu.buf.resize(needed * 2);
    } catch (const std::bad_alloc&) {
      return;
    } catch (const std::length_error&) {
      return;
    }
  }
  int16_t* buf = s_msu.buf.data();
  size_t have = (size_t)s_msu.carry_frames;
  std::memcpy(buf, s_msu.carry, have * 4);
  s_msu.carry_frames = 0;
  if (s_msu.playing) have = take_ahead(buf, have, needed);
  if (s_msu.playing && have < needed) {
    // Read ahead up to the end, or not far enough: what the read-ahead
    // decided at the end holds, else the file is read here.
    if (s_msu.ahead_end)
      s_msu.playing = false;
    else
      have = fill_from_track(buf, have, needed);
  }
  std::fill(buf + have * 2, buf + needed * 2, (int16_t)0);

  if (s_msu.volume > 0) {
    const int64_t vol = s_msu.volume;
    const int64_t denom = 255ll << 32;
    for (int i = 0; i < count; ++i) {
      uint64_t p = (uint64_t)i * step + phase;
      size_t k0 = std::min<size_t>((size_t)(p >> 32), needed - 1);
      size_t k1 = std::min<size_t>(k0 + 1, needed - 1);
      int64_t f = (int64_t)(p & kFracMask);
      for (int c = 0; c < 2; ++c) {
        int64_t s0 = buf[k0 * 2 + c];
        int64_t s1 = buf[k1 * 2 + c];
        int64_t v = s0 * (int64_t)kOne + (s1 - s0) * f;
        int64_t add = v * vol / denom;
        out[i * 2 + c] = clamp16((int64_t)out[i * 2 + c] + add);
      }
    }
  }

  size_t consumed = std::min<size_t>((size_t)(end >> 32), have);
  size_t keep = std::min<size_t>(have - consumed, kMaxCarry);
  std::memcpy(s_msu.carry, buf + consumed * 2, keep * 4);
  s_msu.carry_frames = (int)keep;
  s_msu.phase = end & kFracMask;
}

}  // namespace

int msu1_init() {
  reset_state(s_msu);
  if (!s_env_read) {
    s_env_read = true;
    const char* v = std::getenv("TESSERA_MSU1");
    s_env_set = v != nullptr;
    s_env_value = v ? v : "";
  }
  const char* v = s_env_value.c_str();
  if (!s_env_set || !*v) return 0;
  // The usual "off" words switch it off rather than naming a pack called "0".
  if (equals_any_case(v, "0") || equals_any_case(v, "off") || equals_any_case(v, "false") ||
      equals_any_case(v, "no"))
    return 0;
  s_msu.enabled = true;
  if (equals_any_case(v, "1") || equals_any_case(v, "on") || equals_any_case(v, "auto") ||
      equals_any_case(v, "true")) {
    s_msu.awaiting_rom = true;
    std::fprintf(stderr, "[MSU-1] enabled: base='%s'\n", "(awaiting ROM path)");
    return 1;
  }
  copy_base(v);
  s_msu.base_set = true;
  resolve_base_if_dir();
  std::fprintf(stderr, "[MSU-1] enabled: base='%s'\n", s_msu.base);
  return 1;
}

void msu1_set_rom_path(const char* path) {
  AudioLock lock;
  if (!s_msu.enabled || !s_msu.awaiting_rom || s_msu.base_set || !path || !*path) return;
  size_t len = std::strlen(path);
  size_t sep = std::string_view(path, len).find_last_of("/\\");
  size_t dot = std::string_view(path, len).find_last_of('.');
  if (dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep)) len = dot;
  // Cutting a longer name short would name some other file: wait for a
  // usable path instead.
  if (len > MSU1_BASE_MAX) return;
  std::memcpy(s_msu.base, path, len);
  s_msu.base[len] = 0;
  s_msu.base_set = true;
  s_msu.awaiting_rom = false;
}

bool msu1_enabled() { return s_msu.enabled && s_msu.base_set; }

uint8_t msu1_read(uint16_t addr) {
  AudioLock lock;
  if (!msu1_enabled()) return 0;
  switch (addr & 7) {
    case 0:
      return (uint8_t)(s_msu.repeat << 5 | s_msu.playing << 4 | s_msu.missing << 3 | 1);
    case 1: {
      if (!data_file_ready()) return 0;
      int c = std::fgetc(s_msu.data);
      return c == EOF ? 0 : (uint8_t)c;
    }
    default:
      return (uint8_t)"S-MSU1"[(addr & 7) - 2];
  }
}

void msu1_write(uint16_t addr, uint8_t value) {
  AudioLock lock;
  if (!msu1_enabled()) return;
  switch (addr & 7) {
    case 0:
    case 1:
    case 2:
      s_msu.seek[addr & 7] = value;
      break;
    case 3: {
      s_msu.seek[3] = value;
      if (data_file_ready()) {
        uint32_t a = (uint32_t)s_msu.seek[0] | (uint32_t)s_msu.seek[1] << 8 |
                     (uint32_t)s_msu.seek[2] << 16 | (uint32_t)s_msu.seek[3] << 24;
        fseeko(s_msu.data, (off_t)a, SEEK_SET);
      }
      break;
    }
    case 4:
      s_msu.track = value;
      break;
    case 5:
      s_msu.track = (uint16_t)((s_msu.track & 0xFF) | value << 8);
      select_track();
      break;
    case 6:
      s_msu.volume = value;
      break;
    case 7: {
      std::lock_guard<std::mutex> track(s_track_mutex);
      s_msu.repeat = (value & 2) != 0;
      s_msu.playing = (value & 1) && s_msu.track_file && !s_msu.missing;
      // The end decision was taken with the old repeat setting; the next
      // reader at the end takes it again.
      s_msu.ahead_end = false;
      break;
    }
  }
}

void msu1_read_ahead() {
  std::lock_guard<std::mutex> track(s_track_mutex);
  // Playing implies MSU-1 is on and based ($2007 is dead otherwise).
  if (!s_msu.playing || !s_msu.track_file || s_msu.ahead_end) return;
  if (s_msu.ahead.empty()) {
    try {
      s_msu.ahead.resize(kAheadFrames * 2);
    } catch (const std::bad_alloc&) {
      return;  // the mixer reads the file itself
    }
  }
  // The same walk through the file as fill_from_track: at the end, back to
  // the loop point with repeat, else (or when the loop gives nothing) stop.
  bool just_seeked = false;
  while (s_msu.ahead_count < kAheadFrames) {
    const size_t tail = (s_msu.ahead_head + s_msu.ahead_count) % kAheadFrames;
    const size_t room = std::min(kAheadFrames - s_msu.ahead_count, kAheadFrames - tail);
    const size_t got = read_frames(s_msu.ahead.data() + tail * 2, room);
    s_msu.ahead_count += got;
    if (got == room) continue;
    off_t pos = (off_t)s_msu.data_start + (off_t)4 * (off_t)s_msu.loop_point;
    if (!s_msu.repeat || (got == 0 && just_seeked) || fseeko(s_msu.track_file, pos, SEEK_SET) != 0) {
      s_msu.ahead_end = true;
      break;
    }
    just_seeked = true;
  }
}

void msu1_mix(int16_t* frames, int count) {
  AudioLock lock;
  std::lock_guard<std::mutex> track(s_track_mutex);
  if (!frames || count <= 0) return;
  if (!msu1_enabled() || !s_msu.playing || !s_msu.track_file) return;
  double rate = s_rate_fn ? s_rate_fn() : kDefaultOutputRate;
  uint64_t step = kOne;
  if (rate >= 1.0) step = (uint64_t)std::ceil(kTrackRate / rate * (double)kOne);
  // Long blocks go through in pieces; the result is the same as one pass.
  const int chunk = std::max<int>(1, kChunkFrames / (int)((step >> 32) + 1));
  for (int done = 0; done < count && s_msu.playing;) {
    int n = std::min(chunk, count - done);
    mix_chunk(frames + (size_t)done * 2, n, step);
    done += n;
  }
}

void msu1_set_track_resolver(Msu1TrackResolver fn, void* context) {
  AudioLock lock;
  s_msu.resolver = fn;
  s_msu.resolver_ctx = context;
}

void msu1_set_audio_lock(void (*lock)(), void (*unlock)()) {
  s_lock_fn = lock ? lock : RtlApuLock;
  s_unlock_fn = unlock ? unlock : RtlApuUnlock;
}

void msu1_set_output_rate_source(double (*rate)()) { s_rate_fn = rate; }

void msu1_reset_for_tests() {
  AudioLock lock;
  reset_state(s_msu);
  s_env_read = false;
  s_env_set = false;
  s_env_value.clear();
}
