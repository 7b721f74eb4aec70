/*
 * Drives the trace writer and the replay writer against real files in temporary folders and
 * compares what lands on disk byte for byte. Both follow one pattern: open or create, hand over
 * rows or parts, then close or destroy, which returns null or an error text. Finished files are
 * read after that last call, because a successful write call means the data was queued, not that
 * it reached the disk. The helpers rebuild the expected segment names and hashes independently of
 * the writers.
 */
#include "diag/trace_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/test_support.h"

namespace {

using tessera_test::TempDir;
using tessera_test::read_text;
using tessera_test::write_text;

bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

// Pads n to at least three digits: prefix t and n = 1 give t-001.csv. The buffer just fits the
// largest 32-bit n: dash, ten digits, .csv and the terminator make 16 bytes.
std::string segment(const std::string& prefix, unsigned n) {
  char s[16];
  snprintf(s, sizeof(s), "-%03u.csv", n);
  return prefix + s;
}

// Recomputes the hash found in replay lines. The bytes must be unsigned, since a sign-extended
// byte of 0x80 or above would also flip the upper bits of h. An empty string returns the starting
// value unchanged.
uint32_t fnv1a(const std::string& s) {
  uint32_t h = 0x811C9DC5u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

std::string hex8(uint32_t v) {
  char s[16];
  snprintf(s, sizeof(s), "%08x", v);
  return s;
}

// Must be constructed before the writer is opened. The destructor puts the start back to 0 even
// when a failed ASSERT leaves the test early, so later tests are not affected.
struct StartPosition {
  explicit StartPosition(uint32_t p) { snes_writer_start_position_for_tests(p); }
  ~StartPosition() { snes_writer_start_position_for_tests(0); }
};

}  // namespace

// Several megabytes through the 4 MiB ring, with the ring positions started
// at 0, just below 2^31 and just below 2^32: the files hold exactly the rows.
TEST(trace_writer, stress_rows_arrive_whole_and_in_order) {
  // The last two starts are 0x7FF00000 and 0xFFF00000, 1 MiB below their boundary. Over 6 MiB of
  // rows follow, so the positions cross it while rows are still flowing.
  for (uint32_t start : {0u, 0x80000000u - (1u << 20), 0u - (1u << 20)}) {
    SCOPED_TRACE(start);
    StartPosition at(start);
    TempDir d;
    const std::string prefix = d.file("t");
    SnesTraceWriter* w = SnesTraceWriterOpen(prefix.c_str(), "a,b\n", 1u << 30, 10);
    ASSERT_NE(w, nullptr);
    std::string expect;
    for (int i = 0; i < 120000; i++) {
      // Lengths vary so that rows meet the end of the ring at different offsets; row 100 is
      // "100,www" and a newline, as 100 % 97 = 3 and 100 % 26 = 22.
      std::string row = std::to_string(i) + "," + std::string(size_t(i % 97), char('a' + i % 26)) + "\n";
      // Keep the producer inside what the disk takes, however slow the
      // machine: wait for room rather than for a fixed time.
      for (int waited = 0; snes_trace_writer_free_for_tests(w) < (1u << 20) && waited < 30000; waited++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // The wait above gives up after 30000 sleeps, so a stalled writer thread ends in a refused
      // write here, with its error text, instead of a hang.
      ASSERT_EQ(SnesTraceWriterWrite(w, row.data(), row.size()), 1) << i << " " << SnesTraceWriterError(w);
      expect += row;
    }
    EXPECT_GT(expect.size(), size_t(6) << 20);
    EXPECT_EQ(SnesTraceWriterClose(w), nullptr);
    EXPECT_EQ(read_text(segment(prefix, 1)), "a,b\n" + expect);
    EXPECT_FALSE(exists(segment(prefix, 2)));
  }
}

TEST(trace_writer, row_sizes_and_the_first_error_wins) {
  TempDir d;
  SnesTraceWriter* w = SnesTraceWriterOpen(d.file("t").c_str(), "h\n", 1u << 20, 2);
  ASSERT_NE(w, nullptr);
  // 8192 bytes is the largest row accepted; the 8193-byte row further down is refused at the call
  // itself.
  std::string big(8192, 'x');
  EXPECT_EQ(SnesTraceWriterWrite(w, big.data(), big.size()), 1);
  EXPECT_EQ(SnesTraceWriterError(w), nullptr);
  EXPECT_EQ(SnesTraceWriterClose(w), nullptr);
  EXPECT_EQ(read_text(d.file("t-001.csv")), "h\n" + big);

  w = SnesTraceWriterOpen(d.file("u").c_str(), "h\n", 1u << 20, 2);
  ASSERT_NE(w, nullptr);
  std::string too_big(8193, 'y');
  EXPECT_EQ(SnesTraceWriterWrite(w, too_big.data(), too_big.size()), 0);
  EXPECT_STREQ(SnesTraceWriterError(w), "diagnostic row exceeds its bounded buffer");
  // The error is sticky: a row of legal size is refused too, and close reports the first message.
  // The file still gets its header.
  EXPECT_EQ(SnesTraceWriterWrite(w, "ok\n", 3), 0) << "refused after an error";
  EXPECT_STREQ(SnesTraceWriterClose(w), "diagnostic row exceeds its bounded buffer");
  EXPECT_EQ(read_text(d.file("u-001.csv")), "h\n");

  EXPECT_EQ(SnesTraceWriterOpen(nullptr, "h", 1, 1), nullptr);
  EXPECT_EQ(SnesTraceWriterOpen(d.file("t").c_str(), "h", 0, 1), nullptr);
  EXPECT_EQ(SnesTraceWriterOpen(d.file("t").c_str(), "h", 1, 0), nullptr);
  EXPECT_EQ(SnesTraceWriterOpen(std::string(2048, 'p').c_str(), "h", 1, 1), nullptr);
  EXPECT_EQ(SnesTraceWriterWrite(nullptr, "x", 1), 0);
}

TEST(trace_writer, rotation_keeps_the_newest_segments) {
  struct Case {
    uint32_t max_segments;
    bool remove_first_early;
    std::vector<unsigned> present;
  };
  // Four rows fill segments 2 to 5 after the header-only segment 1, so a limit of 3 leaves 3, 4, 5
  // and a limit of 2 leaves 4, 5.
  for (const Case& c : {Case{3, false, {3, 4, 5}}, Case{2, false, {4, 5}}, Case{2, true, {4, 5}}}) {
    SCOPED_TRACE(c.max_segments);
    TempDir d;
    const std::string prefix = d.file("logs/run");  // the folder is made by the writer
    // A limit below the header's size: every row goes to a new segment, so
    // segment 1 holds the header alone and row n lands in segment n + 1.
    SnesTraceWriter* w = SnesTraceWriterOpen(prefix.c_str(), "header,line\n", 4, c.max_segments);
    ASSERT_NE(w, nullptr);
    if (c.remove_first_early) {
      while (!exists(segment(prefix, 1))) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // The writer later finds its oldest segment already gone when it rotates; that must not
      // count as an error.
      ASSERT_EQ(unlink(segment(prefix, 1).c_str()), 0);
    }
    for (int i = 1; i <= 4; i++) {
      std::string row = "row" + std::to_string(i) + "\n";
      ASSERT_EQ(SnesTraceWriterWrite(w, row.data(), row.size()), 1);
    }
    EXPECT_EQ(SnesTraceWriterClose(w), nullptr);
    for (unsigned n = 1; n <= 6; n++) {
      bool want = std::find(c.present.begin(), c.present.end(), n) != c.present.end();
      EXPECT_EQ(exists(segment(prefix, n)), want) << n;
      if (want) {
        EXPECT_EQ(read_text(segment(prefix, n)), "header,line\nrow" + std::to_string(n - 1) + "\n");
      }
    }
  }
}

TEST(trace_writer, disk_errors_and_a_full_queue) {
  {
    TempDir d;
    // Writes to /dev/full fail with a no-space error. The row is still accepted, because queueing
    // it does not touch the disk; the failure is expected from close.
    ASSERT_EQ(symlink("/dev/full", d.file("t-001.csv").c_str()), 0);
    SnesTraceWriter* w = SnesTraceWriterOpen(d.file("t").c_str(), "h\n", 1u << 20, 2);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(SnesTraceWriterWrite(w, "row\n", 4), 1);
    EXPECT_STREQ(SnesTraceWriterClose(w), "cannot write diagnostic file");
  }
  {
    // The first segment is a FIFO nobody reads: the writer thread waits in
    // its open, so the producer fills the ring.
    TempDir d;
    ASSERT_EQ(mkfifo(d.file("t-001.csv").c_str(), 0644), 0);
    SnesTraceWriter* w = SnesTraceWriterOpen(d.file("t").c_str(), "h\n", 1u << 30, 2);
    ASSERT_NE(w, nullptr);
    std::string row(8000, 'r');
    int queued = 0;
    while (SnesTraceWriterWrite(w, row.data(), row.size())) queued++;
    // Each row costs 4 bytes beyond its text and one byte of the ring stays unused. With 4 MiB
    // that is 4194303 / 8004 = 524 rows.
    EXPECT_EQ(queued, int((kTraceWriterRingBytes - 1) / (row.size() + 4)));
    EXPECT_STREQ(SnesTraceWriterError(w), "disk writer fell behind; bounded queue full");
    // A reader lets the open finish; after the error the thread writes no row.
    int fd = open(d.file("t-001.csv").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // The descriptor stays open across close, so the header waits in the pipe and can be read
    // afterwards. Without a reader, close would wait for a thread stuck in its open.
    EXPECT_STREQ(SnesTraceWriterClose(w), "disk writer fell behind; bounded queue full");
    char buf[16] = {};
    EXPECT_EQ(read(fd, buf, sizeof(buf)), 2);
    EXPECT_STREQ(buf, "h\n");
    close(fd);
  }
}

TEST(replay_writer, files_lines_snapshots_and_frame_hashes) {
  TempDir d;
  write_text(d.file("config.ini"), "[General]\nx=1\n");
  const std::string replay = d.file("r.replay");
  SnesReplayWriter* w = SnesReplayWriterCreate();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(SnesReplayWriterBegin(w, replay.c_str(), "REPLAY 1\n", d.file("config.ini").c_str(),
                                  d.file("no-such-mods.toml").c_str(), "mods: none\n"),
            1);
  // A null part of length 0 is an empty part (no copy from a null buffer).
  EXPECT_EQ(SnesReplayWriterSnapshot(w, nullptr, 0), 1);
  EXPECT_EQ(SnesReplayWriterSnapshot(w, "state-bytes", 11), 1);
  EXPECT_EQ(SnesReplayWriterLine(w, "F 1 0000\n"), 1);
  const std::string b0 = "wram", b1 = "", b2 = "vram!", b3(100000, 'z');
  EXPECT_EQ(SnesReplayWriterFrame(w, 77, b0.data(), b0.size(), nullptr, 0, b2.data(), b2.size(), b3.data(),
                                  b3.size()),
            1);
  write_text(d.file("old.tmp"), "x");
  EXPECT_EQ(SnesReplayWriterRemove(w, d.file("old.tmp").c_str()), 1);
  EXPECT_EQ(SnesReplayWriterRemove(w, d.file("never-there").c_str()), 1);
  EXPECT_EQ(SnesReplayWriterEnd(w), 1);
  EXPECT_EQ(SnesReplayWriterDestroy(w), nullptr);

  // The number before each S hash is the part's length, 0 and then 11. The null frame part hashes
  // like the empty string b1.
  EXPECT_EQ(read_text(replay), "REPLAY 1\nS 0 0 811c9dc5\nS 0 11 " + hex8(fnv1a("state-bytes")) + "\nF 1 0000\nH 77 " +
                                   hex8(fnv1a(b0)) + " " + hex8(fnv1a(b1)) + " " + hex8(fnv1a(b2)) + " " +
                                   hex8(fnv1a(b3)) + "\n");
  EXPECT_EQ(hex8(fnv1a("")), "811c9dc5");
  EXPECT_EQ(read_text(replay + ".sav"), "state-bytes");
  EXPECT_EQ(read_text(replay + ".config.ini"), "[General]\nx=1\n");
  EXPECT_FALSE(exists(replay + ".mods.toml")) << "a missing mods source is no error";
  EXPECT_EQ(read_text(replay + ".mods.txt"), "mods: none\n");
  EXPECT_FALSE(exists(d.file("old.tmp")));
}

TEST(replay_writer, invalid_writes_and_disk_errors) {
  struct Case {
    const char* name;
    int (*act)(SnesReplayWriter*, const std::string& dir);
    const char* error;
  };
  const Case cases[] = {
      {"line before begin", [](SnesReplayWriter* w, const std::string&) { return SnesReplayWriterLine(w, "x\n"); },
       "replay file write failed"},
      {"oversized part",
       [](SnesReplayWriter* w, const std::string&) {
         // Only one byte exists behind the pointer, so the 16 MiB length has to be refused before
         // anything is copied.
         static const char byte = 0;
         return SnesReplayWriterSnapshot(w, &byte, 0x1000000);
       },
       "invalid or oversized replay write"},
      {"null part", [](SnesReplayWriter* w, const std::string&) { return SnesReplayWriterSnapshot(w, nullptr, 4); },
       "invalid or oversized replay write"},
      {"long header",
       [](SnesReplayWriter* w, const std::string& dir) {
         return SnesReplayWriterBegin(w, (dir + "/r").c_str(), std::string(512, 'h').c_str(), "", "", "");
       },
       "invalid or oversized replay write"},
      {"long remove path",
       [](SnesReplayWriter* w, const std::string&) { return SnesReplayWriterRemove(w, std::string(1400, 'p').c_str()); },
       "invalid or oversized replay write"},
      {"replay in a missing folder",
       [](SnesReplayWriter* w, const std::string& dir) {
         // Unlike the trace writer, the replay writer does not create the missing folder.
         return SnesReplayWriterBegin(w, (dir + "/missing/r").c_str(), "h", "", "", "");
       },
       "replay file write failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    SnesReplayWriter* w = SnesReplayWriterCreate();
    ASSERT_NE(w, nullptr);
    int queued = c.act(w, d.path);
    EXPECT_STREQ(SnesReplayWriterDestroy(w), c.error);
    // Bad arguments must be refused by the call itself. For file failures only the text from
    // destroy is checked, as they may surface after the call returned.
    if (std::string(c.error) == "invalid or oversized replay write") {
      EXPECT_EQ(queued, 0);
    }
  }
}
