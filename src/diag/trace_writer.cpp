/*
 * Moves diagnostic rows and replay data from a producer thread to files through a ring of bytes
 * and one polling thread per writer. Public calls check their arguments and copy a whole record
 * into the ring; trace_thread or replay_thread copies it out, frees the space and does the file
 * work. WriterCore holds what the two sides share: the ring positions, the stop flag and the first
 * error. Once an error is set, further records are refused and the thread stops writing, so a
 * return of 1 means queued, not written. Closing sets the stop flag, joins the thread, and then
 * reads the error and frees the writer.
 */
#include "diag/trace_writer.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "runtime/recomp.h"

namespace {

using Clock = std::chrono::steady_clock;

// Read when a ring is initialised, so writers that already exist are unaffected.
uint32_t s_start_position = 0;

enum : int { kOk = 0, kFellBehind = 1, kInvalid = 2, kDiskFailed = 3 };

// A single-producer, single-consumer byte ring. Positions are unsigned and
// run on through 2^32: the ring size is a power of two that divides 2^32, so
// position mod size stays right across the wrap, and the used space is the
// plain unsigned difference.
struct ByteRing {
  std::vector<uint8_t> data;
  uint32_t mask = 0;
  std::atomic<uint32_t> read{0};       // advanced by the writer thread
  std::atomic<uint32_t> published{0};  // advanced by the producer
  uint32_t producer = 0;               // the producer's own copy

  // `size` must be a power of two, or the mask would not wrap positions correctly. All three
  // positions start equal, which means an empty ring.
  bool init(uint32_t size) {
    try {
      data.assign(size, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    mask = size - 1;
    read = published = producer = s_start_position;
    return true;
  }
  // For the producer thread, as it reads the plain `producer` field. With producer 5 and read
  // 0xFFFFFFFB the difference is 10 used bytes, despite the wrap. The acquire pairs with the
  // thread's release store, so freed bytes are overwritten only after they were copied out.
  uint32_t free_space() const { return uint32_t(data.size()) - (producer - read.load(std::memory_order_acquire)); }
  void put(uint32_t pos, const void* src, uint32_t n) {
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint32_t at = pos & mask;
    // A block that crosses the end is split: in a 4 MiB ring, 4 bytes at offset 4194302 put 2 at
    // the end and 2 at the start. Without a crossing the second copy has length 0.
    uint32_t first = n < uint32_t(data.size()) - at ? n : uint32_t(data.size()) - at;
    memcpy(&data[at], s, first);
    memcpy(&data[0], s + first, n - first);
  }
  void get(uint32_t pos, void* dst, uint32_t n) const {
    uint8_t* d = static_cast<uint8_t*>(dst);
    uint32_t at = pos & mask;
    uint32_t first = n < uint32_t(data.size()) - at ? n : uint32_t(data.size()) - at;
    memcpy(d, &data[at], first);
    memcpy(d + first, &data[0], n - first);
  }
};

// What both writers share: the thread, the stop flag, the first error and
// the ring.
struct WriterCore {
  std::thread thread;
  std::atomic<int> stop{0};
  std::atomic<int> error{kOk};
  ByteRing ring;

  // The exchange succeeds only from kOk, so the first error is kept when both threads report one.
  void fail(int code) {
    int expected = kOk;
    error.compare_exchange_strong(expected, code);
  }
  bool refused() const { return stop.load() != 0 || error.load() != kOk; }
  // Producer side: queue a header and up to four parts as one record.
  int queue(const void* header, uint32_t header_len, const void* const* parts, const uint32_t* lens, int count) {
    uint64_t payload = 0;
    for (int i = 0; i < count; i++) {
      if (lens[i] && !parts[i]) {
        fail(kInvalid);
        return 0;
      }
      payload += lens[i];
    }
    // The whole record is queued or none of it. One byte always stays free: a 4-byte header with
    // 100 bytes of payload needs 105 free. The 64-bit sum keeps large lengths from wrapping past
    // this test.
    if (uint64_t(header_len) + payload + 1 > ring.free_space()) {
      fail(kFellBehind);
      return 0;
    }
    uint32_t pos = ring.producer;
    ring.put(pos, header, header_len);
    pos += header_len;
    for (int i = 0; i < count; i++) {
      // An empty part may come without a buffer at all (a null, empty
      // snapshot): there is nothing to copy, and no pointer to copy from.
      if (lens[i] == 0) continue;
      ring.put(pos, parts[i], lens[i]);
      pos += lens[i];
    }
    ring.producer = pos;
    // Published once, after all parts are copied, so the writer thread cannot see half a record.
    // The release store makes the bytes visible together with the new position.
    ring.published.store(pos, std::memory_order_release);
    return 1;
  }
  // Writer side: true when a record is waiting.
  bool pending() const { return ring.read.load(std::memory_order_relaxed) != ring.published.load(std::memory_order_acquire); }
};

void name_thread(std::thread& t, const char* name) { pthread_setname_np(t.native_handle(), name); }

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Creates the folder a path lies in (one level; errors are left to the open
// that follows).
void make_parent_folder(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  // "logs/run" creates "logs"; a bare name or a path directly under the root needs no folder.
  if (cut == std::string::npos || cut == 0) return;
  mkdir(path.substr(0, cut).c_str(), 0755);
}

FILE* open_buffered(const std::string& path) {
  FILE* f = fopen(path.c_str(), "wb");
  // setvbuf must come before any other operation on the stream.
  if (f) setvbuf(f, nullptr, _IOFBF, 64 * 1024);
  return f;
}

bool write_all(FILE* f, const void* p, size_t n) { return n == 0 || fwrite(p, 1, n, f) == n; }

// A file that is already gone counts as removed.
bool remove_if_present(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

}  // namespace

// ---------------------------------------------------------------- trace writer

struct SnesTraceWriter {
  // The settings below are filled in before the thread starts and stay unchanged after that, so
  // the thread reads them without a lock.
  WriterCore core;
  char prefix[2048];
  std::string header;
  uint64_t segment_bytes;
  uint32_t max_segments;
  // Thread side.
  FILE* segment = nullptr;
  uint32_t segment_number = 0;
  uint64_t segment_size = 0;
};

namespace {

const char* trace_error_text(int code) {
  switch (code) {
    case kFellBehind: return "disk writer fell behind; bounded queue full";
    case kInvalid: return "diagnostic row exceeds its bounded buffer";
    case kDiskFailed: return "cannot write diagnostic file";
    default: return nullptr;
  }
}

std::string segment_path(const SnesTraceWriter* w, uint32_t n) {
  // Numbers are padded to three digits and grow beyond that: 7 gives "-007.csv", 1000 gives
  // "-1000.csv". The 16 extra bytes hold the dash, up to 10 digits, the extension and the
  // terminator.
  char name[2048 + 16];
  snprintf(name, sizeof(name), "%s-%03u.csv", w->prefix, n);
  return name;
}

bool open_segment(SnesTraceWriter* w, uint32_t n) {
  // The oldest segment goes before the new one is opened: with max_segments 3, opening number 4
  // removes number 1 and leaves 2, 3 and 4.
  if (n > w->max_segments && !remove_if_present(segment_path(w, n - w->max_segments))) return false;
  FILE* f = open_buffered(segment_path(w, n));
  if (!f) return false;
  if (!write_all(f, w->header.data(), w->header.size())) {
    fclose(f);
    return false;
  }
  // The writer takes the file only after the header is written; on failure it is closed here and
  // `segment` stays null.
  w->segment = f;
  w->segment_number = n;
  w->segment_size = w->header.size();
  return true;
}

void trace_thread(SnesTraceWriter* w) {
  WriterCore& c = w->core;
  make_parent_folder(w->prefix);
  if (!open_segment(w, 1)) {
    c.fail(kDiskFailed);
    return;
  }
  std::vector<uint8_t> row(kTraceWriterRowMax);
  Clock::time_point last_flush = Clock::now();
  bool unflushed = false;
  for (;;) {
    if (c.error.load() != kOk) break;  // after an error nothing more is written
    if (!c.pending()) {
      if (c.stop.load()) break;
      // The producer sends no wake-up, so the thread polls. The idle branch also flushes,
      // otherwise the last rows before a pause would sit in the stdio buffer.
      sleep_ms(2);
      if (unflushed && ms_since(last_flush) >= 1000) {
        if (fflush(w->segment) != 0) {
          c.fail(kDiskFailed);
          break;
        }
        last_flush = Clock::now();
        unflushed = false;
      }
      continue;
    }
    uint32_t pos = c.ring.read.load(std::memory_order_relaxed);
    uint32_t len = 0;
    c.ring.get(pos, &len, 4);
    // The length is checked before the copy because `row` has room for kTraceWriterRowMax bytes.
    if (len < 1 || len > kTraceWriterRowMax) {
      c.fail(kInvalid);
      break;
    }
    c.ring.get(pos + 4, row.data(), len);
    // Advancing `read` gives the space back to the producer, so it must follow the copy into
    // `row`.
    c.ring.read.store(pos + 4 + len, std::memory_order_release);
    // The size is tested before the write, so rows are not split and a segment may run over: with
    // a limit of 1000, a 50-byte row at 990 makes 1040, and the next row opens a new segment. The
    // header counts toward the size.
    if (w->segment_size >= w->segment_bytes) {
      FILE* done = w->segment;
      // Cleared before fclose, so a failure here does not lead to a second close after the loop.
      w->segment = nullptr;
      if (fclose(done) != 0 || !open_segment(w, w->segment_number + 1)) {
        c.fail(kDiskFailed);
        break;
      }
    }
    if (!write_all(w->segment, row.data(), len)) {
      c.fail(kDiskFailed);
      break;
    }
    w->segment_size += len;
    unflushed = true;
    if (ms_since(last_flush) >= 1000) {
      if (fflush(w->segment) != 0) {
        c.fail(kDiskFailed);
        break;
      }
      last_flush = Clock::now();
      unflushed = false;
    }
  }
  // fclose writes out what is still buffered, so a full disk may first show here. An earlier error
  // stays in place.
  if (w->segment && fclose(w->segment) != 0) c.fail(kDiskFailed);
  w->segment = nullptr;
}

}  // namespace

// A non-null result does not mean that a file could be opened: the thread creates the folder and
// the first segment, and a failure there shows up later through SnesTraceWriterError.
SnesTraceWriter* SnesTraceWriterOpen(const char* prefix, const char* header, uint64_t segment_bytes,
                                     uint32_t max_segments) {
  if (!prefix || !header || !segment_bytes || !max_segments || !prefix[0]) return nullptr;
  // A prefix that is too long is refused, since cutting it would write to a different path.
  if (strlen(prefix) >= sizeof(SnesTraceWriter::prefix)) return nullptr;
  SnesTraceWriter* w = new (std::nothrow) SnesTraceWriter();
  if (!w) return nullptr;
  snprintf(w->prefix, sizeof(w->prefix), "%s", prefix);
  w->header = header;
  w->segment_bytes = segment_bytes;
  w->max_segments = max_segments;
  if (!w->core.ring.init(kTraceWriterRingBytes)) {
    delete w;
    return nullptr;
  }
  try {
    w->core.thread = std::thread(trace_thread, w);
  } catch (const std::system_error&) {
    delete w;
    return nullptr;
  }
  name_thread(w->core.thread, "snes-trace-writer");
  return w;
}

int SnesTraceWriterWrite(SnesTraceWriter* w, const void* row, size_t length) {
  if (!w || w->core.refused()) return 0;
  if (!row || length == 0 || length > kTraceWriterRowMax) {
    w->core.fail(kInvalid);
    return 0;
  }
  uint32_t len = uint32_t(length);
  const void* parts[1] = {row};
  // The length itself is the 4-byte header that trace_thread reads first, so a 100-byte row takes
  // 104 bytes of the ring.
  return w->core.queue(&len, 4, parts, &len, 1);
}

const char* SnesTraceWriterError(SnesTraceWriter* w) { return w ? trace_error_text(w->core.error.load()) : nullptr; }

const char* SnesTraceWriterClose(SnesTraceWriter* w) {
  if (!w) return nullptr;
  w->core.stop = 1;
  if (w->core.thread.joinable()) w->core.thread.join();
  // Read after the join so that an error from the final fclose is included. The texts are string
  // literals and stay valid after the delete; the writer itself must not be used again.
  const char* text = trace_error_text(w->core.error.load());
  delete w;
  return text;
}

// ---------------------------------------------------------------- replay writer

namespace {

enum : uint32_t { kMsgBegin = 0, kMsgSnapshot, kMsgLine, kMsgFrame, kMsgRemove, kMsgEnd };

constexpr uint32_t kReplayPathBytes = 1280, kReplayHeaderBytes = 512, kReplayConfigBytes = 1200,
                   kReplayModsPathBytes = 1200, kReplayModsTextBytes = 16384;
// A begin record is one block of five fixed slots in this order. SnesReplayWriterBegin fills them
// and replay_begin finds them by the same sizes, so both must change together.
constexpr uint32_t kReplayBeginBytes =
    kReplayPathBytes + kReplayHeaderBytes + kReplayConfigBytes + kReplayModsPathBytes + kReplayModsTextBytes;
static_assert(kReplayBeginBytes == 20576, "begin block size");
// The words are the message type, the total payload length, an argument (the frame number), and
// the lengths of up to four parts.
constexpr uint32_t kReplayHeaderWords = 7;
constexpr uint32_t kReplayPartMax = 0xFFFFFF;
// The largest payload accepted is 16777187 bytes. With the 28-byte header and the byte that stays
// free this makes 16777216, exactly an empty replay ring.
constexpr uint32_t kReplayPayloadLimit = 0xFFFFE4;

const char* replay_error_text(int code) {
  switch (code) {
    case kFellBehind: return "replay disk writer fell behind; bounded queue full";
    case kInvalid: return "invalid or oversized replay write";
    case kDiskFailed: return "replay file write failed";
    default: return nullptr;
  }
}

// Copies `from` to `to`; a missing source is no error and creates nothing.
bool optional_copy(const char* from, const std::string& to) {
  // A null or empty source name also means there is nothing to copy.
  if (!from || !from[0]) return true;
  FILE* in = fopen(from, "rb");
  if (!in) return errno == ENOENT;
  FILE* out = fopen(to.c_str(), "wb");
  if (!out) {
    fclose(in);
    return false;
  }
  char buf[8192];
  bool ok = true;
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), in)) > 0)
    if (fwrite(buf, 1, n, out) != n) {
      ok = false;
      break;
    }
  // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
  if (ferror(in)) ok = false;
  fclose(in);
  if (fclose(out) != 0) ok = false;
  return ok;
}

}  // namespace

struct SnesReplayWriter {
  WriterCore core;
  // Thread side.
  FILE* replay = nullptr;
  FILE* snapshot = nullptr;
  // Where the next snapshot starts in the companion file, as printed in its "S" line.
  uint64_t snapshot_offset = 0;
};

namespace {

// Both files are closed even if the first close fails. Clearing the pointers makes a repeated call
// harmless, as when the thread exits after an end message.
bool close_files(SnesReplayWriter* w) {
  bool ok = true;
  if (w->snapshot && fclose(w->snapshot) != 0) ok = false;
  if (w->replay && fclose(w->replay) != 0) ok = false;
  w->snapshot = w->replay = nullptr;
  return ok;
}

bool replay_begin(SnesReplayWriter* w, const uint8_t* p) {
  // A begin without an earlier end closes the previous replay first.
  if (!close_files(w)) return false;
  // Each field is NUL-terminated inside its fixed slot.
  const char* path = reinterpret_cast<const char*>(p);
  const char* header = path + kReplayPathBytes;
  const char* config = header + kReplayHeaderBytes;
  const char* mods = config + kReplayConfigBytes;
  const char* mods_text = mods + kReplayModsPathBytes;
  std::string base(path);
  w->replay = open_buffered(base);
  w->snapshot = open_buffered(base + ".sav");
  // If just one of the two opened, it stays in the writer and is closed when the thread exits.
  if (!w->replay || !w->snapshot) return false;
  if (!write_all(w->replay, header, strlen(header))) return false;
  if (!optional_copy(config, base + ".config.ini")) return false;
  if (!optional_copy(mods, base + ".mods.toml")) return false;
  FILE* txt = fopen((base + ".mods.txt").c_str(), "wb");
  if (!txt) return false;
  bool ok = write_all(txt, mods_text, strlen(mods_text));
  if (fclose(txt) != 0) ok = false;
  w->snapshot_offset = 0;
  return ok;
}

bool replay_message(SnesReplayWriter* w, const uint32_t* h, const uint8_t* payload) {
  const uint32_t type = h[0], len = h[1];
  switch (type) {
    case kMsgBegin:
      return len == kReplayBeginBytes && replay_begin(w, payload);
    case kMsgSnapshot: {
      // An open replay implies an open snapshot file: if either open fails in replay_begin, the
      // thread stops. Snapshots lie end to end, so lengths 100 and 50 give the offsets 0 and 100.
      if (!w->replay || !write_all(w->snapshot, payload, len)) return false;
      uint32_t hash = recomp_fnv1a(payload, len);
      if (fprintf(w->replay, "S %zu %u %08x\n", size_t(w->snapshot_offset), len, hash) < 0) return false;
      w->snapshot_offset += len;
      return true;
    }
    case kMsgLine:
      return w->replay && write_all(w->replay, payload, len);
    case kMsgFrame: {
      if (!w->replay) return false;
      uint32_t hashes[4];
      const uint8_t* at = payload;
      // The four blocks lie back to back, split by the lengths in the header: 10, 0, 20 and 5 put
      // them at offsets 0, 10, 10 and 30. Hashing here keeps that work off the producer's thread.
      for (int i = 0; i < 4; i++) {
        hashes[i] = recomp_fnv1a(at, h[3 + i]);
        at += h[3 + i];
      }
      return fprintf(w->replay, "H %u %08x %08x %08x %08x\n", h[2], hashes[0], hashes[1], hashes[2], hashes[3]) >= 0;
    }
    case kMsgRemove:
      return len > 0 && remove_if_present(reinterpret_cast<const char*>(payload));
    case kMsgEnd:
      return close_files(w);
    default:
      return false;
  }
}

void replay_thread(SnesReplayWriter* w) {
  WriterCore& c = w->core;
  std::vector<uint8_t> payload;
  Clock::time_point last_flush = Clock::now();
  for (;;) {
    if (c.error.load() != kOk) break;
    if (!c.pending()) {
      if (c.stop.load()) break;
      sleep_ms(2);
      if (w->replay && ms_since(last_flush) > 99) {
        // The snapshot file is flushed first, so this flush does not put out an "S" line ahead of
        // the bytes it points to.
        if ((w->snapshot && fflush(w->snapshot) != 0) || fflush(w->replay) != 0) {
          c.fail(kDiskFailed);
          break;
        }
        last_flush = Clock::now();
      }
      continue;
    }
    uint32_t pos = c.ring.read.load(std::memory_order_relaxed);
    uint32_t h[kReplayHeaderWords];
    c.ring.get(pos, h, sizeof(h));
    // The extra byte takes a terminator, so the path in a remove message can be used as a C
    // string. It also keeps the buffer non-empty for an end message, whose length is 0.
    payload.resize(size_t(h[1]) + 1);
    c.ring.get(pos + sizeof(h), payload.data(), h[1]);
    payload[h[1]] = 0;
    c.ring.read.store(pos + uint32_t(sizeof(h)) + h[1], std::memory_order_release);
    // A message out of order, such as a frame before any begin, is also reported as kDiskFailed.
    if (!replay_message(w, h, payload.data())) {
      c.fail(kDiskFailed);
      break;
    }
  }
  close_files(w);
}

// `count` may be at most 4, the room in lens32 and in the header. A null writer returns 0 here,
// which lets the public calls pass theirs on unchecked.
int replay_queue(SnesReplayWriter* w, uint32_t type, uint32_t arg, const void* const* parts, const size_t* lens,
                 int count) {
  if (!w || w->core.refused()) return 0;
  uint32_t h[kReplayHeaderWords] = {type, 0, arg, 0, 0, 0, 0};
  uint32_t lens32[4] = {};
  uint64_t total = 0;
  for (int i = 0; i < count; i++) {
    // Checked before the length is narrowed to 32 bits, where a huge value could pass as a small
    // one.
    if (lens[i] > kReplayPartMax) {
      w->core.fail(kInvalid);
      return 0;
    }
    lens32[i] = uint32_t(lens[i]);
    h[3 + i] = lens32[i];
    total += lens[i];
  }
  if (total >= kReplayPayloadLimit) {
    w->core.fail(kInvalid);
    return 0;
  }
  h[1] = uint32_t(total);
  return w->core.queue(h, sizeof(h), parts, lens32, count);
}

// The strict comparison leaves room for the terminator; null does not fit.
bool fits(const char* text, size_t limit) { return text && strlen(text) < limit; }

}  // namespace

// No file is touched until a begin message arrives.
SnesReplayWriter* SnesReplayWriterCreate() {
  SnesReplayWriter* w = new (std::nothrow) SnesReplayWriter();
  if (!w) return nullptr;
  if (!w->core.ring.init(kReplayWriterRingBytes)) {
    delete w;
    return nullptr;
  }
  try {
    w->core.thread = std::thread(replay_thread, w);
  } catch (const std::system_error&) {
    delete w;
    return nullptr;
  }
  name_thread(w->core.thread, "snes-replay-writer");
  return w;
}

int SnesReplayWriterBegin(SnesReplayWriter* w, const char* replay_path, const char* header, const char* config_path,
                          const char* mods_path, const char* mods_text) {
  if (!w || w->core.refused()) return 0;
  if (!fits(replay_path, kReplayPathBytes) || !fits(header, kReplayHeaderBytes) ||
      !fits(config_path, kReplayConfigBytes) || !fits(mods_path, kReplayModsPathBytes) ||
      !fits(mods_text, kReplayModsTextBytes)) {
    w->core.fail(kInvalid);
    return 0;
  }
  // The zero fill terminates each text within its slot. The record takes 28 + 20576 bytes however
  // short the texts are, and the block may go once the ring has its copy.
  std::vector<uint8_t> block(kReplayBeginBytes, 0);
  size_t at = 0;
  for (auto [text, size] : {std::pair<const char*, uint32_t>{replay_path, kReplayPathBytes},
                            {header, kReplayHeaderBytes},
                            {config_path, kReplayConfigBytes},
                            {mods_path, kReplayModsPathBytes},
                            {mods_text, kReplayModsTextBytes}}) {
    memcpy(&block[at], text, strlen(text));
    at += size;
  }
  const void* parts[1] = {block.data()};
  size_t lens[1] = {block.size()};
  return replay_queue(w, kMsgBegin, 0, parts, lens, 1);
}

// Null data is accepted with length 0; with any other length queue() reports kInvalid.
int SnesReplayWriterSnapshot(SnesReplayWriter* w, const void* data, size_t length) {
  const void* parts[1] = {data};
  size_t lens[1] = {length};
  return replay_queue(w, kMsgSnapshot, 0, parts, lens, 1);
}

// The text is written as it stands, so the caller supplies the newline. The null check comes first
// because null would otherwise pass as an empty line.
int SnesReplayWriterLine(SnesReplayWriter* w, const char* text) {
  if (w && !text && !w->core.refused()) {
    w->core.fail(kInvalid);
    return 0;
  }
  const void* parts[1] = {text};
  size_t lens[1] = {text ? strlen(text) : 0};
  return replay_queue(w, kMsgLine, 0, parts, lens, 1);
}

// All four blocks are copied into the ring in full, although just their hashes reach the file, so
// their sizes count against the free space.
int SnesReplayWriterFrame(SnesReplayWriter* w, uint32_t frame, const void* data0, size_t length0, const void* data1,
                          size_t length1, const void* data2, size_t length2, const void* data3, size_t length3) {
  const void* parts[4] = {data0, data1, data2, data3};
  size_t lens[4] = {length0, length1, length2, length3};
  return replay_queue(w, kMsgFrame, frame, parts, lens, 4);
}

int SnesReplayWriterRemove(SnesReplayWriter* w, const char* path) {
  if (w && !w->core.refused() && !fits(path, 1400)) {
    w->core.fail(kInvalid);
    return 0;
  }
  const void* parts[1] = {path};
  // The terminator is sent along with the path. Messages run in order, so a remove queued after an
  // end finds the files already closed.
  size_t lens[1] = {path ? strlen(path) + 1 : 0};
  return replay_queue(w, kMsgRemove, 0, parts, lens, 1);
}

// Queues a header without payload; the files are closed later on the writer thread, and a failure
// there shows through SnesReplayWriterError.
int SnesReplayWriterEnd(SnesReplayWriter* w) { return replay_queue(w, kMsgEnd, 0, nullptr, nullptr, 0); }

const char* SnesReplayWriterError(SnesReplayWriter* w) { return w ? replay_error_text(w->core.error.load()) : nullptr; }

// Works without an end message too, since the thread closes any open files when it exits.
const char* SnesReplayWriterDestroy(SnesReplayWriter* w) {
  if (!w) return nullptr;
  w->core.stop = 1;
  if (w->core.thread.joinable()) w->core.thread.join();
  const char* text = replay_error_text(w->core.error.load());
  delete w;
  return text;
}

void snes_writer_start_position_for_tests(uint32_t position) { s_start_position = position; }
// To be called on the producer's thread, because free_space reads the plain `producer` field.
uint64_t snes_trace_writer_free_for_tests(SnesTraceWriter* w) { return w ? w->core.ring.free_space() : 0; }
