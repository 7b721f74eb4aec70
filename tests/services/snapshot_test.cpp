// Snapshot files and slots, the guard envelope, and what a load does to the
// rest of the runtime, on the save-state test cartridge.
#include "services/snapshot.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "diag/host_report.h"
#include "hw/cart.h"
#include "hw/mod_audio.h"
#include "runtime/sram/sram.h"
#include "services/osd.h"
#include "services/savestate_menu.h"
#include "services/snapshot_guard.h"
#include "state_machine.h"
#include "support/interrupted_write.h"
#include "support/test_support.h"
#include "util/state_stream.h"

using state_test::StateMachine;

namespace {

std::vector<uint8_t> file_bytes(const std::string& path) { return tessera_test::read_file(path); }

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::vector<uint8_t> memory_image() {
  size_t n = RtlSaveSnapshotToMemory(nullptr, 0);
  std::vector<uint8_t> image(n);
  EXPECT_EQ(RtlSaveSnapshotToMemory(image.data(), image.size()), n);
  return image;
}

// The on-screen display's image (its message), empty when nothing shows.
std::vector<uint8_t> osd_image() {
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  if (!snes_osd_image(&px, &w, &h)) return {};
  return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(px), reinterpret_cast<const uint8_t*>(px + w * h));
}

// A game value kept in the snapshot's extra state, and a switch that makes its
// loader reject what it reads.
uint32_t s_game_value;
bool s_extra_fails;
void save_extra(SaveLoadHandler* h) { h->transfer(h, &s_game_value, 4); }
void load_extra(SaveLoadHandler* h, int) {
  h->transfer(h, &s_game_value, 4);
  if (s_extra_fails) RtlStateStreamFail(h);
}

class snapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    RtlSetSaveRoot(dir.path.c_str());
    RtlSetQuickSaveRoot(nullptr);
    s_game_value = 0;
    s_extra_fails = false;
  }
  void TearDown() override {
    sm.shutdown();
    RtlSetSaveRoot(nullptr);
    RtlSetSnapshotCartridge(nullptr);
  }
  void boot(const RtlGameInfo* base = nullptr) { ASSERT_TRUE(sm.boot(base)); }
  void run(int frames, int from = 0) {
    for (int i = 0; i < frames; i++) sm.host_frame(state_test::pad_at(from + i));
  }
  tessera_test::TempDir dir;
  StateMachine sm;
};

}  // namespace

TEST_F(snapshot, file_round_trip_is_byte_identical_and_measuring_is_exact) {
  boot();
  run(20);
  const std::string a = dir.file("a.sav"), b = dir.file("b.sav");
  ASSERT_TRUE(RtlSaveSnapshot(a.c_str()));
  std::vector<uint8_t> first = file_bytes(a);
  ASSERT_GE(first.size(), 8u);
  EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 8),
            (std::vector<uint8_t>{0x53, 0x4C, 0x54, 0x52, 0x0A, 0x00, 0x00, 0x00}));

  run(30, 20);
  ASSERT_TRUE(RtlLoadSnapshot(a.c_str()));
  ASSERT_TRUE(RtlSaveSnapshot(b.c_str()));
  EXPECT_TRUE(file_bytes(b) == first);

  // Measuring gives the real length; one byte less is not enough.
  size_t need = RtlSaveSnapshotToMemory(nullptr, 0);
  EXPECT_EQ(need, first.size());
  std::vector<uint8_t> buf(need);
  EXPECT_EQ(RtlSaveSnapshotToMemory(buf.data(), need), need);
  EXPECT_TRUE(buf == first);
  EXPECT_EQ(RtlSaveSnapshotToMemory(buf.data(), need - 1), 0u);
  uint32_t version = 0;
  EXPECT_EQ(RtlSnapshotGuestSize(&version), need);  // no extra state in this game
  EXPECT_EQ(version, 10u);
}

TEST_F(snapshot, bad_headers_are_refused_and_leave_the_machine_untouched) {
  boot();
  run(10);
  std::vector<uint8_t> good = memory_image();
  run(5, 10);
  const std::vector<uint8_t> before = memory_image();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> v5 = good, v11 = good, magic = good;
  v5[4] = 5;
  v11[4] = 11;
  magic[0] = 'X';
  const Case cases[] = {{"version 5", v5}, {"version 11", v11}, {"bad magic", magic},
                        {"7 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 7)}, {"empty", {}}};
  for (const Case& c : cases) {
    const std::string path = dir.file("bad.sav");
    write_bytes(path, c.bytes);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(RtlLoadSnapshot(path.c_str())) << c.name;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Save file " + path + ": bad magic/version (legacy StateRecorder format no longer supported)\n")
        << c.name;
    EXPECT_FALSE(RtlLoadSnapshotFromMemory(c.bytes.data(), c.bytes.size())) << c.name;
    EXPECT_TRUE(memory_image() == before) << c.name;
  }
  EXPECT_FALSE(RtlLoadSnapshot(dir.file("missing.sav").c_str()));
  EXPECT_FALSE(RtlLoadSnapshot(dir.path.c_str()));  // a folder, not a file
}

TEST_F(snapshot, a_version_6_image_loads_through_the_old_walk) {
  boot();
  run(12);
  // Build a version-6 image of this machine by hand.
  snes_saveload_set_version(6);
  SaveLoadHandler m = state_stream_measure();
  snes_saveload(sm.machine, &m);
  std::vector<uint8_t> v6(8 + m.position);
  std::memcpy(v6.data(), "SLTR\x06\0\0\0", 8);
  SaveLoadHandler h = state_stream_memory_save(v6.data(), v6.size());
  h.position = 8;
  snes_saveload(sm.machine, &h);
  ASSERT_FALSE(h.failed);
  snes_saveload_set_version(10);
  std::vector<uint8_t> wram(g_ram, g_ram + kWramSize);
  run(6, 12);
  ASSERT_NE(std::memcmp(wram.data(), g_ram, kWramSize), 0);
  const std::string path = dir.file("v6.sav");
  write_bytes(path, v6);
  ASSERT_TRUE(RtlLoadSnapshot(path.c_str()));
  EXPECT_EQ(snes_saveload_get_version(), 6);
  EXPECT_EQ(std::memcmp(wram.data(), g_ram, kWramSize), 0);
  // A game that accepts nothing older than 7 refuses it.
  RtlGameInfo strict = sm.info;
  strict.min_save_version = 7;
  RtlRegisterGame(&strict);
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(v6.data(), v6.size()));
  RtlRegisterGame(&sm.info);
}

TEST_F(snapshot, slot_paths) {
  RtlGameInfo info{};
  struct Case {
    const char* prefix;
    const char* title;
    bool registered;
    int slot;
    const char* quick_root;
    std::string want;
  };
  const std::string root = dir.path;
  const Case cases[] = {
      {"save", "kestrelix", true, 3, nullptr, root + "/save3.sav"},
      {"save", "kestrelix", true, 12, nullptr, root + "/savequick.sav"},
      {"save", "kestrelix", true, 12, "qroot", "qroot/savequick.sav"},
      {"save", "kestrelix", true, 0, "qroot", root + "/save0.sav"},
      {nullptr, "kestrelix", true, 7, nullptr, root + "/kestrelix_save7.sav"},
      {nullptr, "kestrelix", true, 12, nullptr, root + "/kestrelix_quick.sav"},
      {nullptr, nullptr, true, 11, nullptr, root + "/save11.sav"},
      {nullptr, nullptr, false, 12, nullptr, root + "/quick.sav"},
  };
  for (const Case& c : cases) {
    info.save_prefix = c.prefix;
    info.title = c.title;
    RtlRegisterGame(c.registered ? &info : nullptr);
    RtlSetQuickSaveRoot(c.quick_root);
    char buf[512];
    int n = RtlSaveSlotPath(c.slot, buf, sizeof buf);
    EXPECT_EQ(std::string(buf), c.want);
    EXPECT_EQ(n, int(c.want.size()));
    EXPECT_EQ(rtl_snapshot_slot_path(c.slot), c.want);
    // A short buffer gets a cut path, but the result says how long it is.
    char small[8];
    EXPECT_EQ(RtlSaveSlotPath(c.slot, small, sizeof small), n);
  }
  RtlSetQuickSaveRoot(nullptr);
  g_rtl_game_info = nullptr;
}

namespace {
int s_gate_calls;
std::string s_gate_path;
const uint8_t* s_gate_buffer;
bool refuse_all(const char* path, const uint8_t* buffer, size_t) {
  s_gate_calls++;
  s_gate_path = path ? path : "";
  s_gate_buffer = buffer;
  return false;
}
}  // namespace

TEST_F(snapshot, a_refusing_gate_touches_nothing) {
  RtlGameInfo gated{};
  gated.snapshot_path_gate = refuse_all;
  boot(&gated);
  run(8);
  const std::vector<uint8_t> before = [] {
    g_rtl_game_info = nullptr;  // measure without the gate
    std::vector<uint8_t> v = memory_image();
    return v;
  }();
  RtlRegisterGame(&sm.info);
  const std::string path = dir.file("gated.sav");
  s_gate_calls = 0;
  EXPECT_FALSE(RtlSaveSnapshot(path.c_str()));
  EXPECT_EQ(s_gate_path, path);
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0);
  std::vector<uint8_t> buf(before.size());
  EXPECT_EQ(RtlSaveSnapshotToMemory(buf.data(), buf.size()), 0u);
  EXPECT_EQ(s_gate_buffer, buf.data());
  write_bytes(path, before);
  EXPECT_FALSE(RtlLoadSnapshot(path.c_str()));
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(before.data(), before.size()));
  EXPECT_EQ(s_gate_calls, 4);
  g_rtl_game_info = nullptr;
  EXPECT_TRUE(memory_image() == before);
  RtlRegisterGame(&sm.info);
}

TEST_F(snapshot, loads_count_generations_and_stop_mod_voices_except_in_rollback_loads) {
  boot();
  run(6);
  std::vector<uint8_t> image = memory_image();
  const std::string path = dir.file("g.sav");
  ASSERT_TRUE(RtlSaveSnapshot(path.c_str()));
  int16_t clip[256] = {};
  for (int i = 0; i < 256; i++) clip[i] = int16_t(i * 64);
  int id = snes_mod_audio_register_pcm_s16(clip, 256, 32000, 1);
  ASSERT_GT(id, 0);

  uint64_t gen = RtlStateGeneration();
  uint32_t voices = snes_mod_audio_reset_generation();
  uint32_t handle = snes_mod_audio_play_loop(id, 100, 0, 0);
  ASSERT_TRUE(snes_mod_audio_voice_active(handle));
  rtl_snapshot_set_rollback_load(true);
  EXPECT_TRUE(RtlLoadSnapshotFromMemory(image.data(), image.size()));
  rtl_snapshot_set_rollback_load(false);
  EXPECT_TRUE(snes_mod_audio_voice_active(handle));
  EXPECT_EQ(snes_mod_audio_reset_generation(), voices);
  EXPECT_EQ(RtlStateGeneration(), gen + 1);  // the rollback layer puts this back, not the snapshot layer

  EXPECT_TRUE(RtlLoadSnapshot(path.c_str()));
  EXPECT_FALSE(snes_mod_audio_voice_active(handle));
  EXPECT_EQ(snes_mod_audio_reset_generation(), voices + 1);
  EXPECT_EQ(RtlStateGeneration(), gen + 2);
  EXPECT_TRUE(RtlLoadSnapshotFromMemory(image.data(), image.size()));
  EXPECT_EQ(RtlStateGeneration(), gen + 3);

  std::vector<uint8_t> cut(image.begin(), image.begin() + image.size() / 3);
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(cut.data(), cut.size()));
  EXPECT_EQ(RtlStateGeneration(), gen + 3);
  snes_mod_audio_unregister(id);
}

// Each bad load is thrown at the machine after frame 30; the next frame must
// equal the same frame of a run that never saw it.
TEST_F(snapshot, failed_loads_put_the_machine_back_and_the_next_frame_is_unchanged) {
  RtlGameInfo extra{};
  extra.save_extra = save_extra;
  extra.load_extra = load_extra;
  struct Attempt {
    const char* name;
    int kind;  // 0 truncated file, 1 foreign file, 2 version 11, 3 extra state rejects
  };
  const Attempt attempts[] = {{"truncated", 0}, {"foreign", 1}, {"version 11", 2}, {"extra state rejects", 3}};
  auto run_case = [&](int kind) {
    boot(&extra);
    std::vector<uint8_t> image;
    for (int f = 0; f < 30; f++) {
      sm.host_frame(state_test::pad_at(f));
      s_game_value = uint32_t(f * 3 + 1);
      if (f == 20) image = memory_image();
    }
    if (kind >= 0) {
      const std::string path = dir.file("bad.sav");
      std::vector<uint8_t> bad = image;
      if (kind == 0) bad.resize(bad.size() - 70000);  // ends inside WRAM
      if (kind == 1) std::fill(bad.begin() + 8, bad.end(), 0x5A);
      if (kind == 2) bad[4] = 11;
      write_bytes(path, bad);
      s_extra_fails = kind == 3;
      testing::internal::CaptureStdout();
      EXPECT_FALSE(RtlLoadSnapshot(path.c_str())) << kind;
      testing::internal::GetCapturedStdout();
      EXPECT_FALSE(RtlLoadSnapshotFromMemory(bad.data(), bad.size())) << kind;
      s_extra_fails = false;
    }
    sm.host_frame(0);
    uint64_t h = sm.frame_hash() ^ g_cpu.master_cycles ^ (uint64_t(s_game_value) << 40);
    sm.shutdown();
    return h;
  };
  // The sound renderer keeps its last output frame across a machine rebuild
  // (it fades from it), so compare runs that all follow an earlier one.
  run_case(-1);
  const uint64_t plain = run_case(-1);
  for (const Attempt& a : attempts) EXPECT_EQ(run_case(a.kind), plain) << a.name;
}

TEST_F(snapshot, slot_and_thumbnail_writes_are_atomic) {
  boot();
  run(5);
  snes_savestate_menu_reset_for_tests();
  snes_savestate_menu_note_frame(sm.pixels.data(), state_test::kWidth, state_test::kHeight);
  ASSERT_TRUE(RtlSaveLoad(1, 3));
  const std::string slot = dir.file("save3.sav"), thumb = slot + ".thumb";
  ASSERT_TRUE(snes_savestate_menu_netplay_write_slot(3));
  const std::string old_slot = tessera_test::slurp_file(slot), old_thumb = tessera_test::slurp_file(thumb);
  ASSERT_EQ(old_thumb.size(), kSavestateThumbFileSize);
  run(5, 5);  // the machine and the picture move on
  snes_savestate_menu_note_frame(sm.pixels.data(), state_test::kWidth, state_test::kHeight);

  // A size limit below the snapshot: the save reports false, both files stay.
  tessera_test::ChildResult r = tessera_test::run_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {100000, 100000};
    setrlimit(RLIMIT_FSIZE, &rl);
    _exit(snes_savestate_menu_netplay_write_slot(3) ? 1 : 0);
  }, 120);
  EXPECT_TRUE(r.exited_with(0)) << r.err;
  EXPECT_TRUE(tessera_test::slurp_file(slot) == old_slot);
  EXPECT_TRUE(tessera_test::slurp_file(thumb) == old_thumb);

  // Killed before the slot's rename, and before the thumbnail's.
  tessera_test::expect_old_file_survives_interrupted_writes(slot, old_slot, 100000,
                                                            [] { snes_savestate_menu_netplay_write_slot(3); });
  static int renames;
  renames = 0;
  tessera_test::ChildResult k = tessera_test::run_child([&] {
    atomic_file_before_rename_hook_for_tests([](const char*) {
      if (++renames == 2) raise(SIGKILL);  // the first rename is the slot's
    });
    snes_savestate_menu_netplay_write_slot(3);
  }, 120);
  EXPECT_TRUE(WIFSIGNALED(k.status));
  EXPECT_TRUE(tessera_test::slurp_file(thumb) == old_thumb);
  EXPECT_TRUE(tessera_test::slurp_file(slot) != old_slot);  // the slot itself was published

  // Killed as soon as the save returned: the slot and its thumbnail are both
  // there whole, as a save that nothing stops leaves them.
  ASSERT_TRUE(snes_savestate_menu_netplay_write_slot(3));
  const std::string new_slot = tessera_test::slurp_file(slot), new_thumb = tessera_test::slurp_file(thumb);
  ASSERT_TRUE(new_slot != old_slot && new_thumb != old_thumb);
  tessera_test::write_old_file(thumb, old_thumb);
  tessera_test::expect_new_file_whole_after_kill(slot, old_slot, new_slot,
                                                 [] { snes_savestate_menu_netplay_write_slot(3); });
  EXPECT_TRUE(tessera_test::slurp_file(thumb) == new_thumb);
}

TEST(snapshot_guard, envelope_rules) {
  EXPECT_TRUE(snes_snapshot_guard_identity_valid(std::string(31, 'a').c_str()));
  EXPECT_FALSE(snes_snapshot_guard_identity_valid(std::string(32, 'a').c_str()));
  EXPECT_FALSE(snes_snapshot_guard_identity_valid(""));
  EXPECT_FALSE(snes_snapshot_guard_identity_valid(nullptr));
  EXPECT_EQ(snes_snapshot_guard_finish(nullptr, 0, 1000, "build-1"), 1052u);
  EXPECT_EQ(snes_snapshot_guard_finish(nullptr, 0, 1000, ""), 0u);
  EXPECT_EQ(snes_snapshot_guard_finish(nullptr, 0, SIZE_MAX - 51, "id"), 0u);

  std::vector<uint8_t> payload = {'S', 'L', 'T', 'R', 10, 0, 0, 0, 1, 2, 3, 4, 5};
  std::vector<uint8_t> env(48 + payload.size() + 4);
  std::copy(payload.begin(), payload.end(), env.begin() + 48);
  ASSERT_EQ(snes_snapshot_guard_finish(env.data(), env.size(), payload.size(), "build-1"), env.size());
  EXPECT_EQ(snes_snapshot_guard_finish(env.data(), env.size() - 1, payload.size(), "build-1"), 0u);
  uint64_t magic;
  std::memcpy(&magic, env.data(), 8);
  EXPECT_EQ(magic, 0x0144524155475352ull);

  const uint8_t* p = nullptr;
  size_t n = 0;
  ASSERT_TRUE(snes_snapshot_guard_open(env.data(), env.size(), "build-1", &p, &n));
  EXPECT_EQ(p, env.data() + 48);
  EXPECT_EQ(n, payload.size());

  struct Mutation {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* identity;
  };
  std::vector<uint8_t> last = env, appended = env, body = env, length = env, idbyte = env;
  last.back() ^= 1;
  appended.push_back(0);
  body[50] ^= 0x80;
  length[8] += 1;
  idbyte[16 + 7] = 'x';  // inside the padding
  const Mutation mutations[] = {
      {"last byte", last, "build-1"},        {"appended byte", appended, "build-1"},
      {"payload byte", body, "build-1"},     {"stored length", length, "build-1"},
      {"padding byte", idbyte, "build-1"},   {"other identity", env, "build-2"},
      {"prefix identity", env, "build-"},    {"no identity", env, nullptr},
      {"invalid identity", env, ""},         {"short envelope", std::vector<uint8_t>(env.begin(), env.begin() + 51), "build-1"},
      {"plain image, guarding game", payload, "build-1"},
  };
  for (const Mutation& m : mutations) EXPECT_FALSE(snes_snapshot_guard_open(m.bytes.data(), m.bytes.size(), m.identity, &p, &n)) << m.name;

  ASSERT_TRUE(snes_snapshot_guard_open(payload.data(), payload.size(), nullptr, &p, &n));
  EXPECT_EQ(p, payload.data());
  EXPECT_EQ(n, payload.size());
  EXPECT_FALSE(snes_snapshot_guard_open(nullptr, 10, nullptr, &p, &n));
}

namespace {
const char* identity_hook(const uint8_t*, size_t) { return "build-7"; }
}  // namespace

TEST_F(snapshot, a_game_with_an_identity_writes_and_loads_guarded_images) {
  RtlGameInfo guarded{};
  guarded.snapshot_identity = identity_hook;
  boot(&guarded);
  run(6);
  const std::string path = dir.file("guarded.sav");
  ASSERT_TRUE(RtlSaveSnapshot(path.c_str()));
  std::vector<uint8_t> env = file_bytes(path);
  ASSERT_TRUE(snes_snapshot_guard_is_envelope(env.data(), env.size()));
  EXPECT_EQ(std::memcmp(env.data() + 48, "SLTR", 4), 0);
  run(3, 6);
  EXPECT_TRUE(RtlLoadSnapshot(path.c_str()));
  // Its plain images are refused, and a game without an identity refuses its envelopes.
  std::vector<uint8_t> plain(env.begin() + 48, env.end() - 4);
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(plain.data(), plain.size()));
  g_rtl_game_info = nullptr;
  EXPECT_FALSE(RtlLoadSnapshot(path.c_str()));
  EXPECT_TRUE(RtlLoadSnapshotFromMemory(plain.data(), plain.size()));
  RtlRegisterGame(&sm.info);
}

TEST_F(snapshot, slot_commands_use_the_whole_path) {
  // A prefix long enough that a fixed 128-byte path would have been cut: the
  // slot file still gets its whole name.
  static const std::string prefix(150, 'p');
  RtlGameInfo info{};
  info.save_prefix = prefix.c_str();
  boot(&info);
  run(4);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(RtlSaveLoad(1, 5));
  const std::string path = dir.path + "/" + prefix + "5.sav";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** Saving slot 5: " + path + "\n");
  EXPECT_FALSE(file_bytes(path).empty());
  run(3, 4);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(RtlSaveLoad(2, 5));  // any command but 1 loads
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** Loading slot 5: " + path + "\n");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(RtlSaveLoad(0, 6));  // nothing saved there
  testing::internal::GetCapturedStdout();
}

namespace {
constexpr const char* kCartA = "0123456789abcdef";
constexpr const char* kCartB = "fedcba9876543210";

const char* outcome_name(SnapshotLoad o) {
  switch (o) {
    case SnapshotLoad::kLoaded: return "loaded";
    case SnapshotLoad::kEmpty: return "empty";
    case SnapshotLoad::kForeign: return "foreign";
    case SnapshotLoad::kFailed: return "failed";
  }
  return "?";
}

// The newest breadcrumb's text.
std::string last_breadcrumb() {
  HostReportBreadcrumb b[1];
  return host_report_breadcrumbs(b, 1) == 1 ? b[0].text : "";
}
// The one before it.
std::string breadcrumb_before_last() {
  HostReportBreadcrumb b[2];
  return host_report_breadcrumbs(b, 2) == 2 ? b[0].text : "";
}
}  // namespace

// A slot load says what came of it, and why when nothing was loaded: a few
// words for the screen, the whole reason for standard error, and a
// breadcrumb after "savestate load: <file>" (left before the file is read)
// that reads "savestate loaded: <file>" only for a state that was loaded. A
// slot save likewise follows "savestate save: <file>" with "savestate
// saved: <file>" only for a file that was written.
TEST_F(snapshot, a_slot_load_or_save_tells_what_came_of_it) {
  boot();
  run(6);
  const std::string first = rtl_snapshot_slot_path(1);
  ASSERT_TRUE(RtlSaveSnapshot(first.c_str()));
  const std::vector<uint8_t> good = file_bytes(first);
  std::vector<uint8_t> newer = good;
  newer[4] = 11;
  RtlSetSnapshotCartridge(kCartA);
  const std::vector<uint8_t> cart_a = memory_image();
  RtlSetSnapshotCartridge(nullptr);
  const std::string text = "no state here";
  const struct Case {
    int slot;
    std::vector<uint8_t> bytes;  // the slot's file; none when `folder` or `absent`
    bool folder, absent;
    SnapshotLoad outcome;
    const char* brief;
    std::string detail;
  } cases[] = {
      {1, good, false, false, SnapshotLoad::kLoaded, "", ""},
      {2, std::vector<uint8_t>(good.begin(), good.begin() + 100), false, false, SnapshotLoad::kFailed, "damaged",
       "it is damaged: its machine data ends early or does not fit this cartridge"},
      {3, std::vector<uint8_t>(text.begin(), text.end()), false, false, SnapshotLoad::kFailed, "damaged",
       "it is damaged, or no save state: it does not begin with SLTR"},
      {4, newer, false, false, SnapshotLoad::kFailed, "bad version",
       "its format version 11 is not one this program loads"},
      {5, cart_a, false, false, SnapshotLoad::kForeign, "another cart's", "it was made by another cartridge"},
      {6, {}, true, false, SnapshotLoad::kFailed, "unreadable", "it is a folder"},
      {7, {}, false, false, SnapshotLoad::kEmpty, "empty", "the file is empty"},
      {8, {}, false, true, SnapshotLoad::kEmpty, "empty", "there is no such file"},
  };
  for (const Case& c : cases) {
    const std::string path = rtl_snapshot_slot_path(c.slot);
    if (c.folder) ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    else if (!c.absent) write_bytes(path, c.bytes);
    SnapshotLoadWhy why;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const SnapshotLoad got = rtl_snapshot_load_slot(c.slot, &why);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(outcome_name(got), outcome_name(c.outcome)) << c.slot;
    EXPECT_STREQ(why.brief, c.brief) << c.slot;
    EXPECT_EQ(why.detail, c.detail) << c.slot;
    const std::string told = c.outcome == SnapshotLoad::kLoaded  ? "savestate loaded: " + path
                             : c.outcome == SnapshotLoad::kEmpty ? "savestate empty, nothing loaded: " + path + " (" +
                                                                       c.detail + ")"
                                                                 : "savestate load FAILED: " + path + ": " + c.detail;
    EXPECT_EQ(last_breadcrumb(), told) << c.slot;
    EXPECT_EQ(breadcrumb_before_last(), "savestate load: " + path) << c.slot;
  }

  // Saves: one written, one into a slot whose file is a folder.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(RtlSaveLoad(1, 9));
  const std::string saving = breadcrumb_before_last(), saved = last_breadcrumb();
  EXPECT_FALSE(RtlSaveLoad(1, 6));
  const std::string refusing = breadcrumb_before_last(), refused = last_breadcrumb();
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(saving, "savestate save: " + rtl_snapshot_slot_path(9));
  EXPECT_EQ(saved, "savestate saved: " + rtl_snapshot_slot_path(9));
  const std::string folder = rtl_snapshot_slot_path(6);
  EXPECT_EQ(refusing, "savestate save: " + folder);
  EXPECT_EQ(refused, "savestate save FAILED: " + folder + ": cannot replace " + folder + ": Is a directory");
}

// A state the player made read-only (mode 444, the file itself or where its
// link leads) is left as it is by a slot save: its bytes, its mode and its
// thumbnail. The save reports false with the reason, the player reads the
// file and the reason on standard error, and the breadcrumb says the save
// failed. The same slot made writable again saves, picture and all.
TEST_F(snapshot, a_state_the_player_made_read_only_is_left_as_it_is) {
  boot();
  run(5);
  snes_savestate_menu_reset_for_tests();
  snes_savestate_menu_note_frame(sm.pixels.data(), state_test::kWidth, state_test::kHeight);
  const std::string kept = "the state the player keeps", kept_thumb = "its picture";
  ASSERT_EQ(mkdir(dir.file("kept").c_str(), 0755), 0);
  const struct Case {
    const char* name;
    int slot;
    bool through_link;
  } cases[] = {{"a numbered slot", 2, false}, {"the quick slot", kSnapshotQuickSlot, false}, {"a link", 5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = rtl_snapshot_slot_path(c.slot);
    const std::string file = c.through_link ? dir.file("kept/state.sav") : path;
    tessera_test::write_text(file, kept);
    tessera_test::write_text(path + ".thumb", kept_thumb);
    if (c.through_link) {
      ASSERT_EQ(symlink(file.c_str(), path.c_str()), 0);
    }
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    SnapshotWhy why;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(snes_savestate_save_slot(c.slot, &why));
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(why.brief, "read-only");
    EXPECT_EQ(why.detail, file + " is read-only");
    EXPECT_NE(err.find("[saves] State not saved: " + file + " is read-only; the file is left as it is (make it "
                       "writable to save there)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(last_breadcrumb(), "savestate save FAILED: " + path + ": " + file + " is read-only");
    EXPECT_EQ(tessera_test::read_text(file), kept);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(tessera_test::read_text(path + ".thumb"), kept_thumb);
    if (c.through_link) {
      ASSERT_EQ(lstat(path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    // The file made writable again: the same save goes through.
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(snes_savestate_save_slot(c.slot, &why));
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(file_bytes(file), memory_image());
    EXPECT_EQ(tessera_test::read_file(path + ".thumb").size(), kSavestateThumbFileSize);
  }
  snes_savestate_menu_reset_for_tests();
}

// A cartridge that is not the game: its slots have names of its own, its
// states carry its identity, and a state made by any other cartridge (or by
// the game) is refused as such before the machine is touched, told apart
// from a damaged state of its own.
TEST_F(snapshot, a_cartridge_that_is_not_the_game_keeps_its_own_slots_and_states) {
  boot();
  run(8);
  struct Name {
    const char* cartridge;
    int slot;
    std::string want;
  };
  const Name names[] = {
      {kCartA, 3, dir.path + "/0123456789abcdef_save3.sav"},
      {kCartA, 12, dir.path + "/0123456789abcdef_savequick.sav"},
      {"", 3, dir.path + "/save3.sav"},
  };
  for (const Name& n : names) {
    ASSERT_TRUE(RtlSetSnapshotCartridge(n.cartridge));
    EXPECT_EQ(rtl_snapshot_slot_path(n.slot), n.want);
  }
  // Only letters and digits make a name: anything else leaves the game's.
  for (const std::string& bad : {std::string("../x"), std::string(32, 'a'), std::string("a b")}) {
    EXPECT_FALSE(RtlSetSnapshotCartridge(bad.c_str())) << bad;
    EXPECT_EQ(rtl_snapshot_slot_path(3), dir.path + "/save3.sav") << bad;
  }

  // One state of each: cartridge A, cartridge B, the game.
  const std::string a = dir.file("a.sav"), b = dir.file("b.sav"), game = dir.file("game.sav");
  RtlSetSnapshotCartridge(kCartA);
  ASSERT_TRUE(RtlSaveSnapshot(a.c_str()));
  RtlSetSnapshotCartridge(kCartB);
  ASSERT_TRUE(RtlSaveSnapshot(b.c_str()));
  RtlSetSnapshotCartridge(nullptr);
  ASSERT_TRUE(RtlSaveSnapshot(game.c_str()));
  const std::vector<uint8_t> a_bytes = file_bytes(a);
  char named[33];
  ASSERT_TRUE(snes_snapshot_guard_peek_identity(a_bytes.data(), a_bytes.size(), named));
  EXPECT_STREQ(named, kCartA);
  EXPECT_EQ(std::memcmp(file_bytes(game).data(), "SLTR", 4), 0);
  // Two damaged states of A: a payload byte changed, and cut inside its header.
  std::vector<uint8_t> changed = a_bytes;
  changed[100] ^= 0x40;
  const std::string a_changed = dir.file("a_changed.sav"), a_cut = dir.file("a_cut.sav");
  write_bytes(a_changed, changed);
  write_bytes(a_cut, std::vector<uint8_t>(a_bytes.begin(), a_bytes.begin() + 40));

  struct Case {
    const char* running;
    std::string file;
    SnapshotLoad want;
  };
  const Case cases[] = {
      {kCartA, a, SnapshotLoad::kLoaded},        {kCartB, b, SnapshotLoad::kLoaded},
      {nullptr, game, SnapshotLoad::kLoaded},    {kCartA, b, SnapshotLoad::kForeign},
      {kCartA, game, SnapshotLoad::kForeign},    {nullptr, a, SnapshotLoad::kForeign},
      {kCartA, a_changed, SnapshotLoad::kFailed}, {kCartA, a_cut, SnapshotLoad::kFailed},
      {kCartA, dir.file("none.sav"), SnapshotLoad::kEmpty},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.running ? c.running : "the game") + " loading " + c.file;
    RtlSetSnapshotCartridge(c.running);
    run(2);
    const std::vector<uint8_t> before = memory_image();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const SnapshotLoad got = rtl_snapshot_load_file(c.file.c_str());
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(outcome_name(got), outcome_name(c.want)) << what;
    if (c.want != SnapshotLoad::kLoaded) {
      EXPECT_TRUE(memory_image() == before) << what;
    }
    const std::string refusal = "Save file " + c.file + " was made by another cartridge; not loaded";
    EXPECT_EQ(err.find(refusal) != std::string::npos, c.want == SnapshotLoad::kForeign) << what << "\n" << err;
  }
}

// Refused on screen in a sentence that names what was refused, as the other
// slot messages do ("Slot 3 loaded"): the slot by the number the menu lists
// it with, the quick slot, or the resume state (a file that is no slot). The
// sentence fits whole on a 256-column picture, which the message is drawn
// over at half its size.
TEST_F(snapshot, another_cartridges_state_is_refused_on_screen_naming_the_slot) {
  boot();
  run(4);
  RtlSetSnapshotCartridge(nullptr);
  const std::vector<uint8_t> game_state = memory_image();
  RtlSetSnapshotCartridge(kCartA);
  const struct Case {
    std::string file;
    const char* said;
  } cases[] = {
      {rtl_snapshot_slot_path(2), "Slot 3 is another cart's state"},
      {rtl_snapshot_slot_path(11), "Slot 12 is another cart's state"},
      {rtl_snapshot_slot_path(kSnapshotQuickSlot), "Quick state is another cart's"},
      {dir.file("resume.sav"), "Resume state is another cart's"},
  };
  for (const Case& c : cases) {
    write_bytes(c.file, game_state);
    snes_osd_reset_for_tests();
    snes_osd_push(c.said, 0);
    const std::vector<uint8_t> want = osd_image();
    snes_osd_reset_for_tests();
    testing::internal::CaptureStderr();
    EXPECT_EQ(rtl_snapshot_load_file(c.file.c_str()), SnapshotLoad::kForeign) << c.file;
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(osd_image() == want) << c.file << ": \"" << c.said << "\" is not what the screen says";
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(snes_osd_image(&px, &w, &h));
    EXPECT_LE(2 + w / 2, 256) << c.said << ": cut short on the picture";
  }
  snes_osd_reset_for_tests();
}

// A slot file that is no regular file is refused unread, with the reason,
// and the machine stays as it was. Loaded in a child: a FIFO once held the
// load in its open for good.
TEST_F(snapshot, a_file_that_is_no_regular_file_is_refused_unread) {
  boot();
  run(5);
  ASSERT_EQ(mkfifo(dir.file("fifo.sav").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir.file("folder.sav").c_str(), 0755), 0);
  const struct Case {
    std::string path, reason;
  } cases[] = {
      {dir.file("fifo.sav"), "it is not a regular file"},
      {dir.file("folder.sav"), "it is a folder"},
  };
  const std::vector<uint8_t> before = memory_image();
  for (const Case& c : cases) {
    tessera_test::ChildResult r = tessera_test::run_child(
        [&] {
          const bool failed = rtl_snapshot_load_file(c.path.c_str()) == SnapshotLoad::kFailed;
          const bool untouched = memory_image() == before;
          fprintf(stderr, "failed=%d untouched=%d\n", failed, untouched);
        },
        120);
    ASSERT_FALSE(r.timed_out) << c.path;
    EXPECT_EQ(r.err, "Save file " + c.path + ": " + c.reason + "; not loaded\nfailed=1 untouched=1\n");
  }
}

// A file far larger than any state is refused from its size alone: nothing
// is allocated for it, the machine is untouched, and the limit leaves the
// biggest machine this build makes plenty of room.
TEST_F(snapshot, a_file_far_larger_than_any_state_is_refused_before_it_is_read) {
  boot();
  run(5);
  const std::string path = dir.file("huge.sav");
  write_bytes(path, {'S', 'L', 'T', 'R', 10, 0, 0, 0});
  ASSERT_EQ(truncate(path.c_str(), off_t(64) << 30), 0);  // sparse: 64 GiB that take no disk
  for (const char* cartridge : {"", kCartA}) {
    RtlSetSnapshotCartridge(cartridge);
    const std::vector<uint8_t> before = memory_image();
    testing::internal::CaptureStderr();
    EXPECT_EQ(rtl_snapshot_load_file(path.c_str()), SnapshotLoad::kFailed) << cartridge;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Save file " + path + ": 68719476736 bytes, larger than any save state; not loaded\n");
    EXPECT_TRUE(memory_image() == before) << cartridge;
  }
  // The biggest machine: 1 MiB of cartridge RAM, the most a header may ask for.
  std::vector<uint8_t> rom = sm.rom;
  rom[0x7FD6] = 0x02;  // ROM, RAM and battery
  rom[0x7FD8] = 0x0A;  // 1 MiB
  snes_free(sm.machine);
  sm.machine = SnesInit(rom.data(), int(rom.size()));
  ASSERT_NE(sm.machine, nullptr);
  ASSERT_EQ(sm.machine->cart->sram_size, 1u << 20);
  const size_t biggest = RtlSaveSnapshotToMemory(nullptr, 0);
  EXPECT_GT(biggest, size_t(1) << 20);
  EXPECT_LT(biggest, kSnapshotFileLimit / 2) << "a game's extra state needs room beside the biggest machine";
}
