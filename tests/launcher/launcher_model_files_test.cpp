#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_internal.h"
#include "runtime/cpu.h"
#include "runtime/rtl.h"
#include "runtime/sram/sram.h"
#include "runtime/sram/sram_kept.h"
#include "services/launcher_patch.h"
#include "support/interrupted_write.h"
#include "support/killed_battery_write.h"
#include "support/test_support.h"
#include "util/atomic_file.h"
#include "util/sha.h"

namespace fs = std::filesystem;

namespace {

using tessera_test::slurp_file;

void put(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!bytes.empty()) {
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  }
  std::fclose(f);
}

std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = char(i * 13 + seed);
  return s;
}

// One IPS record writing `data` at `offset`.
std::string ips(uint32_t offset, const std::string& data) {
  std::string p = "PATCH";
  p += char(offset >> 16);
  p += char(offset >> 8);
  p += char(offset);
  p += char(data.size() >> 8);
  p += char(data.size());
  p += data;
  return p + "EOF";
}

std::string sha1_hex(const std::string& bytes) {
  uint8_t d[20];
  char hex[41];
  gantry_sha1_compute(bytes.data(), bytes.size(), d);
  gantry_sha1_hex(d, hex);
  return hex;
}

// A model whose ROM verifies by CRC-32, with the ROM patch offered.
struct PatchBench {
  tessera_test::TempDir dir;
  std::string rom_bytes = pattern(4096, 1);
  std::string rom, cache;
  RecompLauncherCGame g{};
  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
  explicit PatchBench(const char* rom_name = "game.sfc") {
    rom = dir.file(rom_name);
    cache = dir.file("cache");
    fs::create_directories(cache);
    put(rom, rom_bytes);
    g.system_name = "SUPER NINTENDO";
    g.has_expected_crc32 = 1;
    g.expected_crc32 = gantry_crc32_compute(rom_bytes.data(), rom_bytes.size());
    g.rom_patch_offered = 1;
    g.rom_patch_cache_dir = cache.c_str();
    launcher_model_init(m.get(), nullptr, &g, rom.c_str());
  }
  std::string patch_file(const std::string& name, const std::string& bytes) {
    std::string p = dir.file(name);
    put(p, bytes);
    return p;
  }
};

TEST(launcher_model_files, patch_off_records_the_source) {
  PatchBench b;
  std::strcpy(b.m->settings.patched_rom_sha1, "stale");
  std::strcpy(b.m->effective_rom_path, "/stale.sfc");
  EXPECT_EQ(launcher_model_prepare_rom_patch(b.m.get()), 1);
  EXPECT_STREQ(b.m->settings.patch_source_path, b.rom.c_str());
  EXPECT_STREQ(b.m->settings.patched_rom_sha1, "");
  EXPECT_STREQ(b.m->settings.patched_rom_crc32, "");
  EXPECT_STREQ(launcher_model_effective_rom_path(b.m.get()), b.rom.c_str());
  EXPECT_EQ(launcher_model_prepare_rom_patch(nullptr), 1);
}

TEST(launcher_model_files, two_patches_two_cache_files) {
  PatchBench b;
  std::string p1 = b.patch_file("one.ips", ips(16, "ONE")), p2 = b.patch_file("two.ips", ips(16, "TWO"));
  std::vector<std::string> names;
  for (const std::string& p : {p1, p2}) {
    launcher_model_set_rom_patch(b.m.get(), p.c_str());
    ASSERT_EQ(b.m->settings.rom_patch_enabled, 1);
    ASSERT_EQ(launcher_model_prepare_rom_patch(b.m.get()), 1) << b.m->rom_patch_status;
    EXPECT_STREQ(b.m->rom_patch_status, "Patch prepared and checksum-verified.");
    std::string patched = b.rom_bytes;
    patched.replace(16, 3, p == p1 ? "ONE" : "TWO");
    std::string want = b.cache + "/" + sha1_hex(b.rom_bytes) + "-" + sha1_hex(slurp_file(p)) + ".sfc";
    EXPECT_EQ(std::string(launcher_model_effective_rom_path(b.m.get())), want);
    EXPECT_EQ(slurp_file(want), patched);
    EXPECT_EQ(std::string(b.m->settings.patched_rom_sha1), sha1_hex(patched));
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", unsigned(gantry_crc32_compute(patched.data(), patched.size())));
    EXPECT_STREQ(b.m->settings.patched_rom_crc32, crc);
    EXPECT_STREQ(b.m->settings.patch_source_path, b.rom.c_str());
    names.push_back(want);
  }
  ASSERT_EQ(names[0].size(), names[1].size());
  size_t dash = names[0].rfind('-');
  EXPECT_EQ(names[0].substr(0, dash), names[1].substr(0, dash));
  EXPECT_NE(names[0], names[1]);
  EXPECT_FALSE(fs::exists(names[1] + ".tmp"));
}

TEST(launcher_model_files, patch_failures) {
  PatchBench b;
  launcher_model_toggle_rom_patch(b.m.get());
  EXPECT_STREQ(b.m->rom_patch_status, "Select a patch file first.");

  std::string bad = b.patch_file("bad.ips", "PATCH\x00\x00\x10\x00\x10" "AB");  // record runs past the patch
  launcher_model_set_rom_patch(b.m.get(), bad.c_str());
  EXPECT_EQ(launcher_model_prepare_rom_patch(b.m.get()), 0);
  EXPECT_STREQ(b.m->rom_patch_status, "Patch rejected: wrong source, invalid data, or checksum failure.");

  std::string good = b.patch_file("good.ips", ips(0, "X"));
  launcher_model_set_rom_patch(b.m.get(), good.c_str());
  b.m->rom_patch_expected_sha1 = "0000000000000000000000000000000000000000";
  EXPECT_EQ(launcher_model_prepare_rom_patch(b.m.get()), 0);
  EXPECT_STREQ(b.m->rom_patch_status, "This executable was built for a different patch release.");
  b.m->rom_patch_expected_sha1 = nullptr;

  b.m->rom_patch_cache_dir = "";
  EXPECT_EQ(launcher_model_prepare_rom_patch(b.m.get()), 0);
  EXPECT_STREQ(b.m->rom_patch_status, "Patch file or cache directory is unavailable.");
  b.m->rom_patch_cache_dir = b.cache.c_str();

  b.m->rom_verdict = kRomVerdictWrong;
  EXPECT_EQ(launcher_model_prepare_rom_patch(b.m.get()), 0);
  EXPECT_STREQ(b.m->rom_patch_status, "The source ROM must verify before applying a patch.");
  EXPECT_STREQ(b.m->effective_rom_path, "");
}

TEST(launcher_model_files, naming_rules) {
  struct Case {
    const char* rom;
    const char* ext;
    const char* msu1;
  };
  const Case cases[] = {
      {"/roms/game.sfc", ".sfc", "/roms/game.msu1.sfc"},
      {"/roms/game", ".rom", "/roms/game.msu1"},
      {"/roms.d/game", ".rom", "/roms.d/game.msu1"},
      {"C:\\roms\\game.v1.smc", ".smc", "C:\\roms\\game.v1.msu1.smc"},
      {"game.verylongext1", ".rom", "game.msu1.verylongext1"},
      {"game.longext1234", ".longext1234", "game.msu1.longext1234"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(lm_path_extension(c.rom), c.ext) << c.rom;
    char out[600];
    ASSERT_EQ(lm_msu1_target_path(c.rom, out), 1);
    EXPECT_STREQ(out, c.msu1) << c.rom;
  }
  PatchBench b("game");  // no extension: cache files end in ".rom"
  std::string p = b.patch_file("p.ips", ips(0, "Z"));
  launcher_model_set_rom_patch(b.m.get(), p.c_str());
  ASSERT_EQ(launcher_model_prepare_rom_patch(b.m.get()), 1);
  std::string eff = launcher_model_effective_rom_path(b.m.get());
  EXPECT_EQ(eff.substr(eff.size() - 4), ".rom");
}

TEST(launcher_model_files, msu1_patch) {
  PatchBench b;
  std::string p = b.patch_file("msu.ips", ips(8, "MSU1"));
  b.g.msu1_offered = 1;
  b.g.msu1_patch_path = p.c_str();
  launcher_model_init(b.m.get(), nullptr, &b.g, b.rom.c_str());
  ASSERT_EQ(b.m->msu1_patch_pending, 1);
  launcher_model_apply_msu1_patch(b.m.get());
  std::string target = b.dir.file("game.msu1.sfc");
  std::string want = b.rom_bytes;
  want.replace(8, 4, "MSU1");
  EXPECT_EQ(slurp_file(target), want);
  EXPECT_EQ(b.m->msu1_patch_done, 1);
  EXPECT_EQ(b.m->msu1_patch_pending, 0);
  EXPECT_STREQ(b.m->rom_path, target.c_str());

  launcher_model_init(b.m.get(), nullptr, &b.g, b.rom.c_str());
  launcher_model_skip_msu1_patch(b.m.get());
  EXPECT_EQ(b.m->msu1_patch_pending, 0);
  EXPECT_EQ(b.m->msu1_patch_done, 1);
}

TEST(launcher_model_files, cache_write_failures_keep_the_older_copy) {
  PatchBench b;
  std::string p = b.patch_file("p.ips", ips(0, "Q"));
  launcher_model_set_rom_patch(b.m.get(), p.c_str());
  std::string cache = b.cache + "/" + sha1_hex(b.rom_bytes) + "-" + sha1_hex(slurp_file(p)) + ".sfc";
  put(cache, "an older cache file");
  struct Case {
    AtomicFileStep step;
    const char* status;
  };
  const Case cases[] = {{kAtomicStepOpen, "Could not write the patched-ROM cache."},
                        {kAtomicStepWrite, "Could not write the patched-ROM cache."},
                        {kAtomicStepRename, "Could not publish the patched-ROM cache."}};
  for (const Case& c : cases) {
    atomic_file_fail_step_for_tests(c.step);
    EXPECT_EQ(launcher_model_prepare_rom_patch(b.m.get()), 0);
    atomic_file_fail_step_for_tests(kAtomicStepNone);
    EXPECT_STREQ(b.m->rom_patch_status, c.status);
    EXPECT_STREQ(b.m->effective_rom_path, "");
    EXPECT_EQ(slurp_file(cache), "an older cache file");
    EXPECT_FALSE(fs::exists(cache + ".tmp"));
  }

  // The MSU-1 ROM: a failed write reports and keeps the current ROM.
  std::string msu = b.patch_file("msu.ips", ips(8, "MSU1"));
  b.g.msu1_offered = 1;
  b.g.msu1_patch_path = msu.c_str();
  launcher_model_init(b.m.get(), nullptr, &b.g, b.rom.c_str());
  for (AtomicFileStep step : {kAtomicStepWrite, kAtomicStepOpen}) {
    tessera_test::ChildResult r = tessera_test::run_child([&] {
      atomic_file_fail_step_for_tests(step);
      launcher_model_apply_msu1_patch(b.m.get());
      std::_Exit(std::strcmp(b.m->rom_path, b.rom.c_str()) == 0 && !b.m->msu1_patch_done ? 0 : 1);
    });
    EXPECT_TRUE(r.exited_with(0));
    std::string target = b.dir.file("game.msu1.sfc");
    EXPECT_EQ(r.err, (step == kAtomicStepWrite ? "launcher: short write to " : "launcher: cannot write ") + target + "\n");
    EXPECT_FALSE(fs::exists(target));
  }
}

struct PasswordBench {
  tessera_test::TempDir dir;
  std::string save = dir.file("game.sav");
  RecompLauncherCGame g{};
  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
  PasswordBench(int32_t size, int32_t offset) {
    g.password_save_path = save.c_str();
    g.password_file_size = size;
    g.password_offset = offset;
    launcher_model_init(m.get(), nullptr, &g, nullptr);
  }
};

TEST(launcher_model_files, password_digit_rules) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {{"1234-5678 8765", true},   {"1234 5678 87654", false}, {"1234-5678-8760", false},
                        {"1234-5678-8769", false}, {"12345678876", false},     {"\t1234\r\n5678-8765", true},
                        {"1234-5678-876a", false}};
  for (const Case& c : cases) {
    PasswordBench b(0, 0);
    launcher_model_password_commit(b.m.get(), c.text);
    EXPECT_EQ(fs::exists(b.save), c.accepted) << c.text;
    EXPECT_STREQ(b.m->password_text, c.accepted ? "1234-5678-8765" : "") << c.text;
  }
}

TEST(launcher_model_files, password_record_bytes) {
  struct Case {
    int32_t size, offset;
    size_t want_size;
  };
  const Case cases[] = {{0, 0, 2048}, {0, 3000, 3022}, {100, 10, 100}, {0, -5, 2048}};
  for (const Case& c : cases) {
    PasswordBench b(c.size, c.offset);
    launcher_model_password_commit(b.m.get(), "8765-4321-1234");
    std::string file = slurp_file(b.save);
    ASSERT_EQ(file.size(), c.want_size);
    size_t at = c.offset > 0 ? size_t(c.offset) : 0;
    const uint8_t digits[12] = {8, 7, 6, 5, 4, 3, 2, 1, 1, 2, 3, 4};
    std::string rec("VEXPASS\0\x01", 9);
    rec.append(reinterpret_cast<const char*>(digits), 12);
    rec += char(lm_password_check(digits));
    EXPECT_EQ(file.substr(at, 22), rec);
    EXPECT_EQ(file.substr(0, at), std::string(at, '\0'));
    EXPECT_STREQ(b.m->password_text, "8765-4321-1234");
  }
  // An existing save keeps its other bytes.
  PasswordBench b(0, 4);
  put(b.save, pattern(3000, 5));
  launcher_model_password_commit(b.m.get(), "111111111111");
  std::string file = slurp_file(b.save), old = pattern(3000, 5);
  EXPECT_EQ(file.size(), 3000u);
  EXPECT_EQ(file.substr(0, 4), old.substr(0, 4));
  EXPECT_EQ(file.substr(26), old.substr(26));
}

TEST(launcher_model_files, password_text) {
  tessera_test::TempDir dir;
  std::string path = dir.file("pass.txt");
  RecompLauncherCGame g{};
  g.password_text_path = path.c_str();
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  launcher_model_password_commit(m.get(), "SECRET WORD");
  EXPECT_EQ(slurp_file(path), "SECRET WORD\n");
  EXPECT_STREQ(m->password_text, "SECRET WORD");
}

// ---- Battery save --------------------------------------------------------

// A copy of the game (a forked child) whose battery write of `bytes` stops
// just before its rename, holding the save's folders, until go() lets it
// finish.
class GameStoppedInItsWrite {
 public:
  explicit GameStoppedInItsWrite(const std::string& bytes) {
    if (pipe(in_write_) != 0 || pipe(go_on_) != 0) return;
    s_in_write = in_write_[1];
    s_go_on = go_on_[0];
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ != 0) return;
    std::vector<uint8_t> ram(bytes.size());
    g_sram = ram.data();
    g_sram_size = uint32_t(ram.size());
    RtlReadSram();
    std::memcpy(ram.data(), bytes.data(), bytes.size());
    RtlSramSetWriteStepHookForTest([](int step) {
      if (step != kRtlSramStepBeforePublish) return;
      char c = 'w';
      if (write(s_in_write, &c, 1) != 1 || read(s_go_on, &c, 1) != 1) _exit(4);
    });
    _exit(RtlTryWriteSram() == 1 ? 0 : 5);
  }
  ~GameStoppedInItsWrite() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_write_[0], in_write_[1], go_on_[0], go_on_[1]})
      if (fd >= 0) close(fd);
  }
  pid_t pid() const { return pid_; }
  // Waits until the child is stopped in its write.
  bool stopped() {
    char c = 0;
    return pid_ > 0 && read(in_write_[0], &c, 1) == 1;
  }
  // Lets the write finish: whether the child ended well.
  bool go() {
    int status = 0;
    if (write(go_on_[1], "g", 1) != 1 || waitpid(pid_, &status, 0) != pid_) return false;
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  static inline int s_in_write = -1, s_go_on = -1;
  pid_t pid_ = -1;
  int in_write_[2] = {-1, -1}, go_on_[2] = {-1, -1};
};

class launcher_model_sram : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(tmp_.path);
    fs::create_directories("saves");
    RtlSetSaveRoot(nullptr);
    g_.sram_path = "saves/save.srm";
    launcher_model_init(m_.get(), nullptr, &g_, nullptr);
    // The game's ROM is chosen: Import and Clear act on its save.
    m_->rom_set = 1;
  }
  void TearDown() override {
    atomic_file_fs_kind_for_tests(0);
    g_sram = nullptr;
    g_sram_size = 0;
    fs::current_path(old_cwd_);
  }
  // Battery RAM as the runtime reads it at the next start.
  std::string next_start() {
    std::vector<uint8_t> ram(2048, 0);
    g_sram = ram.data();
    g_sram_size = 2048;
    RtlReadSram();
    g_sram = nullptr;
    g_sram_size = 0;
    return std::string(ram.begin(), ram.end());
  }
  // A fresh save folder; with `linked`, saves/save.srm is a link to
  // synced/bat.srm. The file the save's writes replace.
  std::string fresh_save(bool linked) {
    fs::remove_all("saves");
    fs::remove_all("synced");
    fs::create_directories("saves");
    if (!linked) return "saves/save.srm";
    fs::create_directories("synced");
    EXPECT_EQ(symlink("../synced/bat.srm", "saves/save.srm"), 0);
    return "synced/bat.srm";
  }
  tessera_test::TempDir tmp_;
  fs::path old_cwd_;
  RecompLauncherCGame g_{};
  std::unique_ptr<LauncherModel> m_ = std::make_unique<LauncherModel>();
};

// Every Import says what came of it: the save it replaced with the name its
// bytes are kept under, that there was none, or that nothing changed. The
// backup ("<save>.bak", the save from before the last run) is never
// replaced: after three runs (save 3, backup 2) an Import of 50 leaves save
// 50, backup 2 and the replaced 3, so no earlier save is in no file.
TEST_F(launcher_model_sram, import_table) {
  const std::string save = pattern(2048, 1), backup = pattern(2048, 2), other = pattern(2048, 3);
  struct Case {
    const char* name;
    const char* chosen;  // relative to the temp folder
    int result;
    std::string want_save, want_backup;
    const char* kept;  // the copy of the replaced save, "" for none
    std::string said;
    // A game playing on the save holds it: it plays on and keeps its
    // battery RAM in a copy of its own, which is no plain success.
    bool held = false;
    bool no_save = false;  // the save is not there, its backup is
  };
  const Case cases[] = {
      {"another file", "other.srm", 1, other, backup, "saves/save.srm.replaced",
       "Imported other.srm into save.srm; the save it replaced is kept as save.srm.replaced. The backup "
       "save.srm.bak is left as it was."},
      {"the save itself", "saves/save.srm", 1, save, backup, "", "save.srm is the save itself; nothing was changed."},
      {"its backup", "saves/save.srm.bak", 1, backup, backup, "saves/save.srm.replaced",
       "Imported save.srm.bak into save.srm; the save it replaced is kept as save.srm.replaced. The backup "
       "save.srm.bak is left as it was."},
      {"the same bytes", "same.srm", 1, save, backup, "",
       "save.srm already holds the bytes of same.srm; nothing was changed."},
      {"missing", "nothing.srm", 0, save, backup, "", "Could not read nothing.srm."},
      {"empty", "empty.srm", 0, save, backup, "", "empty.srm is empty."},
      {"no save, its backup there", "other.srm", 1, other, backup, "",
       "Imported other.srm into save.srm; there was no save before. The backup save.srm.bak is left as it was.",
       false, true},
      {"another file, a game playing on the save", "other.srm", 1, other, backup, "saves/save.srm.replaced",
       "Imported other.srm into save.srm; the save it replaced is kept as save.srm.replaced. The backup "
       "save.srm.bak is left as it was. A game still plays on this save: what it saves from now on goes to "
       "save.srm.conflict (or the next free numbered name), not to the save, and the next start names that copy.",
       true},
      {"the same bytes, a game playing on the save", "same.srm", 1, save, backup, "",
       "save.srm already holds the bytes of same.srm; nothing was changed.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("saves");
    fs::create_directories("saves");
    put("saves/save.srm", save);
    put("saves/save.srm.bak", backup);
    put("other.srm", other);
    put("same.srm", save);
    put("empty.srm", "");
    if (c.no_save) fs::remove("saves/save.srm");
    m_->error_text[0] = 0;
    int hold = -1;
    if (c.held) {
      ASSERT_TRUE(sram_kept::hold_own_copy("saves/save.srm", &hold));
    }
    EXPECT_EQ(launcher_model_import_sram(m_.get(), c.chosen), c.result);
    sram_kept::release_own_copy(&hold);
    EXPECT_TRUE(slurp_file("saves/save.srm") == c.want_save);
    EXPECT_TRUE(slurp_file("saves/save.srm.bak") == c.want_backup);
    if (*c.kept) {
      EXPECT_TRUE(slurp_file(c.kept) == save) << c.kept;
    }
    EXPECT_EQ(fs::exists("saves/save.srm.replaced"), *c.kept != 0);
    EXPECT_EQ(m_->error_text, c.said);
    // Drawn as a success exactly when it is one: a save replaced under a
    // game playing on it is not.
    const bool replaced = *c.kept != 0;
    EXPECT_EQ(launcher_model_error_is_success(m_.get()), c.result && !(c.held && replaced));
  }
  // A second Import keeps the first one's copy and numbers its own.
  ASSERT_EQ(launcher_model_import_sram(m_.get(), "other.srm"), 1);
  ASSERT_EQ(launcher_model_import_sram(m_.get(), "saves/save.srm.replaced"), 1);
  EXPECT_STREQ(m_->error_text,
               "Imported save.srm.replaced into save.srm; the save it replaced is kept as save.srm.replaced.1. The "
               "backup save.srm.bak is left as it was.");
  EXPECT_TRUE(slurp_file("saves/save.srm.replaced.1") == other);
  EXPECT_TRUE(slurp_file("saves/save.srm.bak") == backup);
  // Another message written there later is no success.
  std::snprintf(m_->error_text, sizeof m_->error_text, "Failed to start prepare thread.");
  EXPECT_EQ(launcher_model_error_is_success(m_.get()), 0);
  // A fresh install: no save folder, no save.
  fs::remove_all("saves");
  EXPECT_EQ(launcher_model_import_sram(m_.get(), "other.srm"), 1);
  EXPECT_EQ(slurp_file("saves/save.srm"), other);
  EXPECT_FALSE(fs::exists("saves/save.srm.bak"));
  EXPECT_STREQ(m_->error_text, "Imported other.srm into save.srm; there was no save before.");
  // A folder of the backup's name is the player's, no backup: it is not
  // named as one, and stays.
  fs::create_directories("saves/save.srm.bak/mine");
  EXPECT_EQ(launcher_model_import_sram(m_.get(), "same.srm"), 1);
  EXPECT_STREQ(m_->error_text, "Imported same.srm into save.srm; the save it replaced is kept as save.srm.replaced.");
  EXPECT_TRUE(fs::is_directory("saves/save.srm.bak/mine"));
}

// Every Clear says where the save and its backup went and that Import takes
// them back, and keeps each under a name no earlier Clear took; with
// neither there, it says so as a plain note. A game still playing on the
// save (it holds the save, or with none at its start the backup it read in
// its place) plays on and keeps its battery RAM in a copy of its own from
// its next write; one that keeps it in its own copy already goes on with
// that copy: that is no plain success. A hold on the backup that a run's
// first write made is no game playing on it. A save that is a symbolic link
// stays one: the file it leads to and that file's backup are what is moved
// aside, and Import writes through the link again.
TEST_F(launcher_model_sram, clear_says_where_the_save_went) {
  const std::string save = pattern(2048, 21), backup = pattern(2048, 22);
  const std::string plays =
      " A game still plays on this save: what it saves from now on goes to save.srm.conflict%s (or the next free "
      "numbered name), not to the save, and the next start names that copy.";
  auto plays_in = [&](const char* number) {
    char text[400];
    std::snprintf(text, sizeof text, plays.c_str(), number);
    return std::string(text);
  };
  const struct {
    const char* name;
    bool save, backup, earlier;  // which files there are; an earlier Clear's copies
    std::string said;
    const char* kept_save;
    const char* kept_backup;
    bool held = false;      // a game playing on the save holds it
    bool conflict = false;  // an earlier run's "save.srm.conflict" is there
    bool fuse = false;      // a FUSE folder: holds reach this machine alone
    // The file a game holds instead: "bak" (it plays on from the backup),
    // "conflict" (it keeps its battery RAM in that copy of its own),
    // "backup's own" (the hold on the backup a run's first write made).
    const char* holds = "";
    bool linked = false;  // the save leads to synced/bat.srm, its backup beside that
  } cases[] = {
      {"save and backup", true, true, false,
       "Cleared save.srm: it is kept as save.srm.cleared, and its backup save.srm.bak as save.srm.cleared.bak. "
       "Import takes either back.",
       "saves/save.srm.cleared", "saves/save.srm.cleared.bak"},
      {"save only", true, false, false, "Cleared save.srm: it is kept as save.srm.cleared. Import takes it back.",
       "saves/save.srm.cleared", ""},
      {"backup only", false, true, false,
       "There was no save; its backup save.srm.bak is kept as save.srm.cleared.bak. Import takes it back.", "",
       "saves/save.srm.cleared.bak"},
      {"nothing", false, false, false, "There was no save to clear.", "", ""},
      {"after an earlier Clear", true, true, true,
       "Cleared save.srm: it is kept as save.srm.cleared.1, and its backup save.srm.bak as save.srm.cleared.1.bak. "
       "Import takes either back.",
       "saves/save.srm.cleared.1", "saves/save.srm.cleared.1.bak"},
      {"a game playing on the save", true, true, false,
       "Cleared save.srm: it is kept as save.srm.cleared, and its backup save.srm.bak as save.srm.cleared.bak. "
       "Import takes either back." + plays_in(""),
       "saves/save.srm.cleared", "saves/save.srm.cleared.bak", true},
      {"a game playing on the save, an earlier .conflict there", true, false, false,
       "Cleared save.srm: it is kept as save.srm.cleared. Import takes it back." + plays_in(".1"),
       "saves/save.srm.cleared", "", true, true},
      {"a game playing on the save here, on a FUSE folder", true, false, false,
       "Cleared save.srm: it is kept as save.srm.cleared. Import takes it back." + plays_in(""),
       "saves/save.srm.cleared", "", true, false, true},
      // On a FUSE folder a game on another machine is not seen: nothing is
      // said of one.
      {"no game seen, on a FUSE folder", true, false, false,
       "Cleared save.srm: it is kept as save.srm.cleared. Import takes it back.", "saves/save.srm.cleared", "",
       false, false, true},
      {"a game playing on from the backup alone", false, true, false,
       "There was no save; its backup save.srm.bak is kept as save.srm.cleared.bak. Import takes it back." +
           plays_in(""),
       "", "saves/save.srm.cleared.bak", false, false, false, "bak"},
      {"a game keeping its battery RAM in its own .conflict", true, true, false,
       "Cleared save.srm: it is kept as save.srm.cleared, and its backup save.srm.bak as save.srm.cleared.bak. "
       "Import takes either back." + plays_in(""),
       "saves/save.srm.cleared", "saves/save.srm.cleared.bak", false, true, false, "conflict"},
      {"a run's hold on the backup its first write made", true, true, false,
       "Cleared save.srm: it is kept as save.srm.cleared, and its backup save.srm.bak as save.srm.cleared.bak. "
       "Import takes either back.",
       "saves/save.srm.cleared", "saves/save.srm.cleared.bak", false, false, false, "backup's own"},
      {"a save that is a link, and its file's backup", true, true, false,
       "Cleared save.srm: it is kept as save.srm.cleared, and its backup bat.srm.bak as save.srm.cleared.bak. "
       "Import takes either back.",
       "saves/save.srm.cleared", "saves/save.srm.cleared.bak", false, false, false, "", true},
      {"a save that is a link, a game playing on it", true, false, false,
       "Cleared save.srm: it is kept as save.srm.cleared. Import takes it back." + plays_in(""),
       "saves/save.srm.cleared", "", true, false, false, "", true},
      {"a link whose file is gone, its backup there", false, true, false,
       "There was no save; its backup bat.srm.bak is kept as save.srm.cleared.bak. Import takes it back.", "",
       "saves/save.srm.cleared.bak", false, false, false, "", true},
      {"a link whose file is not there yet", false, false, false, "There was no save to clear.", "", "", false,
       false, false, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = fresh_save(c.linked);
    if (c.save) put(file, save);
    if (c.backup) put(file + ".bak", backup);
    if (c.earlier) {
      put("saves/save.srm.cleared", "earlier save");
      put("saves/save.srm.cleared.bak", "earlier backup");
    }
    if (c.conflict) put("saves/save.srm.conflict", "an earlier run's");
    // The hold of another open of the save, as a run's on the save it read.
    int hold = -1;
    if (c.held) {
      ASSERT_TRUE(sram_kept::hold_own_copy("saves/save.srm", &hold));
    }
    if (std::string(c.holds) == "bak") {
      ASSERT_TRUE(sram_kept::hold_own_copy("saves/save.srm.bak", &hold));
    } else if (std::string(c.holds) == "conflict") {
      ASSERT_TRUE(sram_kept::hold_own_copy("saves/save.srm.conflict", &hold));
    } else if (std::string(c.holds) == "backup's own") {
      ASSERT_TRUE(sram_kept::hold_backup("saves/save.srm.bak"));
    }
    // The Save row names a backup the game would play on from, a link's too.
    if (!c.save && c.backup) {
      m_->sram_news_at = 0;
      const std::string said = launcher_model_sram_news(m_.get());
      EXPECT_NE(said.find("No save, but its backup " + file.substr(file.rfind('/') + 1) + ".bak"), std::string::npos)
          << said;
    }
    atomic_file_fs_kind_for_tests(c.fuse ? 0x65735546 : 0);
    EXPECT_EQ(launcher_model_clear_sram(m_.get()), 1);
    sram_kept::release_own_copy(&hold);
    sram_kept::release_backup();
    atomic_file_fs_kind_for_tests(0);
    EXPECT_EQ(std::string(m_->error_text), c.said);
    // With nothing there, nothing was done: no success to show.
    const bool moved = *c.kept_save || *c.kept_backup;
    const bool plays = c.held || std::string(c.holds) == "bak" || std::string(c.holds) == "conflict";
    EXPECT_EQ(launcher_model_error_is_success(m_.get()), moved && !plays ? 1 : 0);
    EXPECT_EQ(launcher_model_error_is_note(m_.get()), moved ? 0 : 1);
    EXPECT_FALSE(fs::exists("saves/save.srm"));
    EXPECT_FALSE(fs::exists("saves/save.srm.bak"));
    EXPECT_FALSE(fs::exists(file + ".bak"));
    if (c.linked) {
      EXPECT_EQ(fs::read_symlink("saves/save.srm"), "../synced/bat.srm") << "the link stays";
      EXPECT_FALSE(fs::exists("synced/bat.srm"));
      // What the game reads then: nothing. Imported, it goes through the
      // link to the file it leads to.
      EXPECT_EQ(next_start(), std::string(2048, '\0'));
      if (!moved) continue;
      ASSERT_EQ(launcher_model_import_sram(m_.get(), *c.kept_save ? c.kept_save : c.kept_backup), 1)
          << m_->error_text;
      EXPECT_EQ(fs::read_symlink("saves/save.srm"), "../synced/bat.srm");
      EXPECT_EQ(slurp_file("synced/bat.srm"), *c.kept_save ? save : backup);
      continue;
    }
    if (*c.kept_save) {
      EXPECT_EQ(slurp_file(c.kept_save), save);
    }
    if (*c.kept_backup) {
      EXPECT_EQ(slurp_file(c.kept_backup), backup);
    }
    if (c.earlier) {
      EXPECT_EQ(slurp_file("saves/save.srm.cleared"), "earlier save");
      EXPECT_EQ(slurp_file("saves/save.srm.cleared.bak"), "earlier backup");
    }
    size_t files = 0;
    for (const auto& e : fs::directory_iterator("saves")) files += e.is_regular_file();
    EXPECT_EQ(files,
              (*c.kept_save ? 1u : 0u) + (*c.kept_backup ? 1u : 0u) + (c.earlier ? 2u : 0u) + (c.conflict ? 1u : 0u));
  }
}

// Clear removes only the very files it read and kept: another program (a
// sync program renaming its newer copy over the file a link leads to, or
// one writing over the save in place) that changed one after Clear read it
// keeps its new file, and Clear removes nothing, says so (no success), and
// names the copy that holds what it read. The change comes at the last
// step before the files go, once the copy of the save is dated (a hard
// link: the save's own date moves with it) and killed writes are removed.
// One that comes once the backup has gone, right before the save would,
// leaves the save, and the message says the backup was cleared.
TEST_F(launcher_model_sram, clear_removes_only_the_files_it_read) {
  const std::string save = pattern(2048, 81), backup = pattern(2048, 82), newer = pattern(1024, 83);
  static std::function<void()> s_meanwhile;
  launcher_model_set_clear_hook_for_tests([] { s_meanwhile(); });
  struct HookOff {
    ~HookOff() { launcher_model_set_clear_hook_for_tests(nullptr); }
  } hook_off;
  const struct {
    const char* name;
    bool linked;         // the save leads to synced/bat.srm
    const char* which;   // the file changed meanwhile: "save" or "backup"
    bool in_place;       // written over in place, not replaced by rename
    const char* said;
    const char* kept;    // the copy that holds what Clear read of it
    bool after_backup = false;  // the change comes once the backup has gone
    // A killed write of the save whose battery RAM only the backup held
    // besides: once it is removed, the backup's copy stands for it.
    bool write_the_backup_held = false;
    std::string same_size = {};  // written in place with bytes of the save's own size
  } cases[] = {
      {"the file a link leads to, replaced by rename", true, "save", false,
       "Nothing was cleared: save.srm was changed by another program while Clear ran; it is left as it is. What it "
       "held before is kept as save.srm.cleared, which Import takes back.",
       "saves/save.srm.cleared"},
      {"that file's backup, replaced by rename", true, "backup", false,
       "Nothing was cleared: bat.srm.bak was changed by another program while Clear ran; it is left as it is. What "
       "it held before is kept as save.srm.cleared.bak, which Import takes back.",
       "saves/save.srm.cleared.bak"},
      {"a save written over in place", false, "save", true,
       "Nothing was cleared: save.srm was changed by another program while Clear ran; it is left as it is. What it "
       "held before is kept as save.srm.cleared, which Import takes back.",
       "saves/save.srm.cleared"},
      {"a save written over in place with as many bytes", false, "save", true,
       "Nothing was cleared: save.srm was changed by another program while Clear ran; it is left as it is. What it "
       "held before is kept as save.srm.cleared, which Import takes back.",
       "saves/save.srm.cleared", false, false, pattern(2048, 84)},
      {"the file a link leads to, replaced once its backup has gone", true, "save", false,
       "Only the backup was cleared: save.srm was changed by another program while Clear ran, after its backup "
       "bat.srm.bak had gone; the save is left as it is. What it held before is kept as save.srm.cleared, and the "
       "backup as save.srm.cleared.bak. Import takes either back.",
       "saves/save.srm.cleared", true},
      {"a save replaced by rename, beside a killed write only its backup held", false, "save", false,
       "Nothing was cleared: save.srm was changed by another program while Clear ran; it is left as it is. What it "
       "held before is kept as save.srm.cleared, which Import takes back. save.srm.bak stays too, and so does its "
       "copy save.srm.cleared.bak: a write of the save that did not finish held the same battery RAM, and is gone.",
       "saves/save.srm.cleared", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = fresh_save(c.linked);
    put(file, save);
    put(file + ".bak", backup);
    // Dated as a save written a while ago: the Clear's own dating of its
    // copy must not pass for a change.
    const struct timespec earlier[2] = {{time(nullptr) - 600, 0}, {time(nullptr) - 600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), earlier, 0), 0);
    const std::string temp = file + ".tmp." + std::to_string(tessera_test::ended_process_id()) + ".1";
    if (c.write_the_backup_held) put(temp, backup);
    const std::string changed = std::string(c.which) == "save" ? file : file + ".bak";
    const std::string& bytes = c.same_size.empty() ? newer : c.same_size;
    int looks = 0;
    s_meanwhile = [&] {
      if (c.after_backup && ++looks < 2) return;
      if (c.in_place) {
        const int fd = open(changed.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(fd);
      } else {
        put(changed + ".sync", bytes);
        ASSERT_EQ(std::rename((changed + ".sync").c_str(), changed.c_str()), 0);
      }
    };
    EXPECT_EQ(launcher_model_clear_sram(m_.get()), 0);
    EXPECT_EQ(std::string(m_->error_text), c.said);
    EXPECT_EQ(launcher_model_error_is_success(m_.get()), 0);
    EXPECT_EQ(slurp_file(changed), bytes) << "the other program's file stays";
    EXPECT_EQ(slurp_file(c.kept), changed == file ? save : backup);
    if (c.after_backup) {
      EXPECT_FALSE(fs::exists(file + ".bak"));
      EXPECT_EQ(slurp_file("saves/save.srm.cleared.bak"), backup);
      continue;
    }
    // The other file stays as it was, and no copy stands for it but where
    // a write that is gone left its bytes there alone.
    const std::string other = changed == file ? file + ".bak" : file;
    EXPECT_EQ(slurp_file(other), changed == file ? backup : save);
    if (c.write_the_backup_held) {
      EXPECT_FALSE(fs::exists(temp));
      EXPECT_EQ(slurp_file("saves/save.srm.cleared.bak"), backup);
    }
    size_t files = 0;
    for (const auto& e : fs::directory_iterator("saves")) files += e.is_regular_file() && !e.is_symlink();
    EXPECT_EQ(files, (c.linked ? 1u : 3u) + (c.write_the_backup_held ? 1u : 0u))
        << "one copy, besides the save and its backup";
  }
}

// Import replaces only the very save it read and kept: another program
// that puts another file in its place at the last step before the rename
// (a sync program renaming its newer copy over the file a link leads to,
// one writing over it in place, one making it where there was none) keeps
// its file, and Import says so (no success) and names the copy that holds
// what the save held before. A save removed meanwhile loses nothing: its
// copy holds it, and the import goes on.
TEST_F(launcher_model_sram, import_replaces_only_the_save_it_read) {
  const std::string save = pattern(2048, 91), chosen = pattern(2048, 92), newer = pattern(1024, 93);
  static std::function<void(const char*)> s_meanwhile;
  atomic_file_before_rename_hook_for_tests([](const char* tmp) { s_meanwhile(tmp); });
  struct HookOff {
    ~HookOff() { atomic_file_before_rename_hook_for_tests(nullptr); }
  } hook_off;
  const struct {
    const char* name;
    bool linked;      // the save leads to synced/bat.srm
    bool save_there;  // there is a save before
    const char* meanwhile;  // "rename", "in place", "remove"
    int result;
    const char* said;
  } cases[] = {
      {"a save replaced by rename", false, true, "rename", 0,
       "Nothing was imported: save.srm was changed by another program while Import ran; it is left as it is. What "
       "it held before is kept as save.srm.replaced, which Import takes back."},
      {"the file a link leads to, replaced by rename", true, true, "rename", 0,
       "Nothing was imported: save.srm was changed by another program while Import ran; it is left as it is. What "
       "it held before is kept as save.srm.replaced, which Import takes back."},
      {"a save written over in place", false, true, "in place", 0,
       "Nothing was imported: save.srm was changed by another program while Import ran; it is left as it is. What "
       "it held before is kept as save.srm.replaced, which Import takes back."},
      {"no save, one made meanwhile", false, false, "rename", 0,
       "Nothing was imported: another program made save.srm while Import ran; it is left as it is."},
      {"a save removed meanwhile", false, true, "remove", 1,
       "Imported chosen.srm into save.srm; the save it replaced is kept as save.srm.replaced."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = fresh_save(c.linked);
    if (c.save_there) put(file, save);
    put("chosen.srm", chosen);
    const std::string name = file.substr(file.rfind('/') + 1);
    const std::string how = c.meanwhile;
    // At the save's own write (Import keeps the save first, by a write of
    // its own).
    s_meanwhile = [&](const char* tmp) {
      if (std::string(tmp).find("/" + name + ".tmp.") == std::string::npos) return;
      if (how == "remove") {
        ASSERT_EQ(std::remove(file.c_str()), 0);
      } else if (how == "in place") {
        const int fd = open(file.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(write(fd, newer.data(), newer.size()), ssize_t(newer.size()));
        close(fd);
      } else {
        put(file + ".sync", newer);
        ASSERT_EQ(std::rename((file + ".sync").c_str(), file.c_str()), 0);
      }
    };
    EXPECT_EQ(launcher_model_import_sram(m_.get(), "chosen.srm"), c.result);
    EXPECT_EQ(std::string(m_->error_text), c.said);
    EXPECT_EQ(launcher_model_error_is_success(m_.get()), c.result);
    EXPECT_EQ(slurp_file(file), c.result ? chosen : newer) << "the other program's file stays";
    if (c.save_there) {
      EXPECT_EQ(slurp_file("saves/save.srm.replaced"), save);
    }
    if (c.linked) {
      EXPECT_EQ(fs::read_symlink("saves/save.srm"), "../synced/bat.srm") << "the link stays";
    }
    // The write's temporary goes.
    for (const char* dir : {"saves", "synced"}) {
      if (!fs::exists(dir)) continue;
      for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(atomic_file_temp_name(e.path().filename().c_str(), nullptr, nullptr), 0) << e.path();
    }
  }
}

// A copy a run kept beside a save that is a link into a folder it cannot
// write is taken back by Import only once that folder can be written
// again: the Save row says so while it cannot, and says no more than it
// always did once it can. As a user without root (root may write any
// folder).
TEST_F(launcher_model_sram, a_copy_beside_a_link_into_a_closed_folder_comes_back_once_it_opens) {
  const bool root = geteuid() == 0;
  fs::create_directories("synced");
  put("synced/save.srm", pattern(2048, 95));
  const struct timespec earlier[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, "synced/save.srm", earlier, 0), 0);
  ASSERT_EQ(symlink("../synced/save.srm", "saves/save.srm"), 0);
  put("saves/save.srm.conflict", pattern(2048, 96));
  if (root) {
    for (const char* f : {".", "saves", "synced", "synced/save.srm", "saves/save.srm.conflict"}) {
      ASSERT_EQ(chown(f, 65534, 65534), 0) << f;
    }
  }
  const std::string card =
      "An earlier run's battery RAM is kept in save.srm.conflict, newer than the save (that run had to leave the "
      "save as it was). Import takes it back";
  ASSERT_EQ(chmod("synced", 0555), 0);
  tessera_test::ChildResult r = tessera_test::run_child([&] {
    if (root && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(3);
    std::fprintf(stderr, "news: %s\n", launcher_model_sram_news(m_.get()));
    std::_Exit(0);
  });
  ASSERT_EQ(chmod("synced", 0755), 0);
  EXPECT_TRUE(r.exited_with(0)) << r.err;
  EXPECT_NE(r.err.find("news: " + card + " once saves/../synced can be written to again.\n"), std::string::npos)
      << r.err;
  m_->sram_news_at = 0;
  EXPECT_EQ(std::string(launcher_model_sram_news(m_.get())), card + ".");

  // A link to no file in that folder: the row says where the first write
  // goes while the folder stays closed.
  fs::remove("synced/save.srm");
  fs::remove("saves/save.srm.conflict");
  ASSERT_EQ(chmod("synced", 0555), 0);
  r = tessera_test::run_child([&] {
    if (root && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(3);
    m_->sram_news_at = 0;
    std::fprintf(stderr, "news: %s\n", launcher_model_sram_news(m_.get()));
    std::_Exit(0);
  });
  ASSERT_EQ(chmod("synced", 0755), 0);
  EXPECT_TRUE(r.exited_with(0)) << r.err;
  EXPECT_NE(r.err.find("news: saves/save.srm leads to saves/../synced/save.srm, which is not there: PLAY starts "
                       "without a save, and as saves/../synced cannot be written to (Permission denied), keeps what "
                       "it saves in save.srm.conflict (or a numbered copy) instead.\n"),
            std::string::npos)
      << r.err;
}

TEST_F(launcher_model_sram, clear_stays_cleared_and_imports_back) {
  const std::string save = pattern(2048, 7), backup = pattern(2048, 8);
  put("saves/save.srm", save);
  put("saves/save.srm.bak", backup);
  ASSERT_EQ(next_start(), save);
  put("saves/save.srm.tmp", pattern(2048, 9));  // left by an interrupted write
  // ... of a copy that was killed; complete, so as good as the save.
  put("saves/save.srm.tmp.2147483646.1", pattern(2048, 10));
  // ... and one whose bytes the save holds.
  put("saves/save.srm.tmp.2147483645.1", save);
  put("saves/save.srm.tmp.other", "not a temporary of the save");
  EXPECT_EQ(launcher_model_clear_sram(m_.get()), 1);
  // The killed writes' battery RAM, in no other file, is kept where Import
  // finds it, and said.
  std::multiset<std::string> unfinished;
  for (const auto& e : fs::directory_iterator("saves")) {
    const std::string name = e.path().filename().string();
    if (name.rfind("save.srm.interrupted", 0) == 0) unfinished.insert(slurp_file("saves/" + name));
  }
  EXPECT_EQ(unfinished, (std::multiset<std::string>{pattern(2048, 9), pattern(2048, 10)}));
  const std::string said = m_->error_text;
  EXPECT_NE(said.find(" A write of the save that did not finish held battery RAM no other file did: it is kept as "
                      "save.srm.interrupted, which Import takes back too. A write of the save that did not finish held "
                      "battery RAM no other file did: it is kept as save.srm.interrupted.1, which Import takes back "
                      "too."),
            std::string::npos)
      << said;
  EXPECT_EQ(next_start(), std::string(2048, '\0'));
  EXPECT_FALSE(fs::exists("saves/save.srm.tmp.2147483646.1"));
  EXPECT_FALSE(fs::exists("saves/save.srm.tmp.2147483645.1"));
  EXPECT_EQ(slurp_file("saves/save.srm.tmp.other"), "not a temporary of the save");
  EXPECT_FALSE(fs::exists("saves/save.srm"));
  EXPECT_EQ(slurp_file("saves/save.srm.cleared"), save);
  EXPECT_EQ(slurp_file("saves/save.srm.cleared.bak"), backup);

  EXPECT_EQ(launcher_model_import_sram(m_.get(), "saves/save.srm.cleared"), 1);
  EXPECT_EQ(next_start(), save);
  // Clearing with nothing there is no failure.
  EXPECT_EQ(launcher_model_clear_sram(m_.get()), 1);
  EXPECT_EQ(launcher_model_clear_sram(m_.get()), 1);
  EXPECT_EQ(next_start(), std::string(2048, '\0'));
}

// Dates a file `seconds` from now (negative: back).
void date_ahead(const std::string& path, long seconds) {
  const struct timespec when = {time(nullptr) + seconds, 0};
  const struct timespec times[2] = {when, when};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The launcher opened right after a copy of the game was killed in the
// middle of its battery write: the row's first look keeps the killed run's
// battery RAM, the write's temporary file alone held, under a name Import
// offers, and names it at once; Import takes it back, and the row says
// nothing more.
TEST_F(launcher_model_sram, a_killed_write_is_named_at_once_and_imports_back) {
  m_->rom_battery_size = 2048;
  put("saves/save.srm", pattern(2048, 30));
  date_ahead("saves/save.srm", -30);
  const std::string temp = "saves/save.srm.tmp." + std::to_string(tessera_test::ended_process_id()) + ".1";
  put(temp, pattern(2048, 31));
  testing::internal::CaptureStderr();
  const std::string news = launcher_model_sram_news(m_.get());
  testing::internal::GetCapturedStderr();
  // The killed write may have been a run's or the launcher's Import: the
  // words are true of either.
  EXPECT_EQ(news,
            "An unfinished write of the save is kept in save.srm.interrupted, newer than the save (a run of the "
            "game, or the launcher's Import, was ended in the middle of it). Import takes it back.");
  EXPECT_FALSE(fs::exists(temp));
  ASSERT_EQ(slurp_file("saves/save.srm.interrupted"), pattern(2048, 31));
  EXPECT_EQ(launcher_model_import_sram(m_.get(), "saves/save.srm.interrupted"), 1);
  EXPECT_STREQ(launcher_model_sram_news(m_.get()), "");
  EXPECT_EQ(next_start(), pattern(2048, 31));
}

// A killed write's bytes that another file held too, but not for long, are
// kept by Import, and that file is named with why it does not count: a
// run's copy on a FUSE folder (whose holds another machine does not see),
// the backup, or the save a run still playing holds.
TEST_F(launcher_model_sram, a_killed_write_names_the_files_that_held_its_bytes_for_now) {
  m_->rom_battery_size = 2048;
  const std::string temp = "saves/save.srm.tmp." + std::to_string(tessera_test::ended_process_id()) + ".1";
  const std::string save = pattern(2048, 40), backup = pattern(2048, 41), copy = pattern(2048, 42);
  const struct Case {
    const char* name;
    std::string bytes, also;  // the killed write's bytes, and a copy put there with them
    bool fuse, save_held;
    std::string held;  // what the message says held them besides
  } cases[] = {
      {"a .blocked copy on a FUSE folder", copy, "save.srm.blocked.1", true, false,
       "that only save.srm.blocked.1 held besides, which the run that kept it there may still rewrite or remove"},
      {"a .conflict copy on a FUSE folder, and the backup", backup, "save.srm.conflict", true, false,
       "that only save.srm.conflict (which the run that kept it there may still rewrite or remove) and "
       "save.srm.bak (which the game's next write replaces) held besides"},
      {"the save a run still playing holds", save, "", false, true,
       "that only save.srm held besides, which a copy of the game that may still be playing on it replaces at its "
       "next write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("saves");
    fs::create_directories("saves");
    put("saves/save.srm", save);
    put("saves/save.srm.bak", backup);
    if (!c.also.empty()) put("saves/" + c.also, c.bytes);
    put(temp, c.bytes);
    date_ahead(temp, -600);
    // A run holds the save it last read or wrote, as this hold does.
    int held = -1;
    if (c.save_held) {
      ASSERT_TRUE(sram_kept::hold_own_copy("saves/save.srm", &held));
    }
    if (c.fuse) atomic_file_fs_kind_for_tests(0x65735546);
    put("chosen.srm", pattern(2048, 43));
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_model_import_sram(m_.get(), "chosen.srm"), 1);
    testing::internal::GetCapturedStderr();
    atomic_file_fs_kind_for_tests(0);
    sram_kept::release_own_copy(&held);
    EXPECT_NE(std::string(m_->error_text)
                  .find(" A write of the save that did not finish held battery RAM " + c.held +
                        ": it is kept as save.srm.interrupted, which Import takes back too."),
              std::string::npos)
        << m_->error_text;
    EXPECT_EQ(slurp_file("saves/save.srm.interrupted"), c.bytes);
  }
}

// A copy dated an hour ahead (the clock set back since it was made) is
// named until the player acts: Import of another file, or Clear, is newer
// than it, whatever the clock says now.
TEST_F(launcher_model_sram, import_and_clear_are_newer_than_every_copy_whatever_the_clock_did) {
  for (const bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "Clear" : "Import");
    fs::remove_all("saves");
    fs::create_directories("saves");
    put("saves/save.srm", pattern(2048, 40));
    put("saves/save.srm.conflict", pattern(2048, 41));
    put("other.srm", pattern(2048, 42));
    date_ahead("saves/save.srm.conflict", 3600);
    m_->sram_news_at = 0;
    testing::internal::CaptureStderr();
    EXPECT_NE(std::string(launcher_model_sram_news(m_.get())), "");
    EXPECT_EQ(clear ? launcher_model_clear_sram(m_.get()) : launcher_model_import_sram(m_.get(), "other.srm"), 1);
    EXPECT_STREQ(launcher_model_sram_news(m_.get()), "");
    testing::internal::GetCapturedStderr();
  }
}

// A save of another size than the selected cartridge's battery RAM is taken
// whole, and the user hears at once what the game will do with it (load what
// fits, keep the file aside before it first writes); the message keeps its
// end. Without a ROM the battery's size is not known, and nothing is said.
TEST_F(launcher_model_sram, a_save_of_another_size_is_imported_with_a_warning) {
  const std::string rom = tessera_test::fixture_dir() + "/battery_cart.bin";  // 2 KiB of battery RAM
  const struct {
    const char* name;
    const char* rom;
    size_t size;
    bool warned;
  } cases[] = {
      {"the battery's size", rom.c_str(), 2048, false},
      {"larger", rom.c_str(), 8192, true},
      {"smaller", rom.c_str(), 512, true},
      {"battery size not known", nullptr, 8192, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    launcher_model_init(m_.get(), nullptr, &g_, c.rom);
    m_->rom_set = 1;  // without a ROM file the loader gives no battery size
    const std::string chosen = pattern(c.size, 5);
    put("chosen.srm", chosen);
    EXPECT_EQ(launcher_model_import_sram(m_.get(), "chosen.srm"), 1) << m_->error_text;
    EXPECT_EQ(slurp_file(m_->sram_path), chosen);
    const std::string save = lm_file_name_of(m_->sram_path);
    const std::string warning =
        c.warned ? " The save holds " + std::to_string(c.size) +
                       " bytes, but this cartridge's battery RAM is 2048 bytes: the game loads what fits, and keeps "
                       "the file whole as " +
                       save + ".size-mismatch before it first writes the save."
                 : "";
    EXPECT_EQ(std::string(m_->error_text),
              "Imported chosen.srm into " + save + "; there was no save before." + warning);
    fs::remove(m_->sram_path);
  }
}

// The row acts on the selected cartridge's own battery file, by the rule the
// program plays it with: the game's cartridge keeps "saves/save.srm", any
// other a file named after its SHA-256; Import and Clear on another
// cartridge leave the game's save and its side files alone.
TEST_F(launcher_model_sram, each_cartridge_keeps_its_own_save) {
  const std::string game_rom = tessera_test::fixture_dir() + "/gen_rom.bin";
  const std::string other_rom = tessera_test::fixture_dir() + "/battery_cart.bin";
  auto digest_of = [](const std::string& path, uint8_t out[32]) {
    const std::vector<uint8_t> image = tessera_test::read_file(path);
    sha256_compute(image.data(), image.size(), out);
  };
  auto own_file = [](const uint8_t d[32]) {
    char name[40];
    std::snprintf(name, sizeof name, "saves/%02x%02x%02x%02x%02x%02x%02x%02x.srm", d[0], d[1], d[2], d[3], d[4],
                  d[5], d[6], d[7]);
    return std::string(name);
  };
  uint8_t game_digest[32], other_digest[32];
  digest_of(game_rom, game_digest);
  digest_of(other_rom, other_digest);
  const struct Case {
    const char* name;
    const std::string& rom;
    const uint8_t (*expected)[32];  // the build's dump digest, or none
    std::string want;
  } cases[] = {
      // Without a digest the game is the ROM that holds the translated routines.
      {"game, no digest", game_rom, nullptr, "saves/save.srm"},
      {"other, no digest", other_rom, nullptr, own_file(other_digest)},
      // With one, the dump of that digest is the game.
      {"other is the dump", other_rom, &other_digest, "saves/save.srm"},
      {"game is not the dump", game_rom, &other_digest, own_file(game_digest)},
  };
  const std::string game_save = pattern(2048, 1), game_backup = pattern(2048, 2);
  const std::string own = pattern(2048, 3), imported = pattern(2048, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("saves");
    fs::create_directories("saves");
    put("saves/save.srm", game_save);
    put("saves/save.srm.bak", game_backup);
    put("chosen.srm", imported);
    g_.expected_sha256 = c.expected;
    g_.expected_sha256_count = c.expected ? 1 : 0;
    launcher_model_init(m_.get(), nullptr, &g_, c.rom.c_str());
    ASSERT_STREQ(m_->sram_path, c.want.c_str());
    if (c.want != "saves/save.srm") put(c.want, own);

    EXPECT_EQ(launcher_model_import_sram(m_.get(), "chosen.srm"), 1) << m_->error_text;
    EXPECT_EQ(slurp_file(c.want), imported);
    EXPECT_EQ(slurp_file(c.want + ".replaced"), c.want == "saves/save.srm" ? game_save : own);
    EXPECT_EQ(launcher_model_clear_sram(m_.get()), 1) << m_->error_text;
    EXPECT_FALSE(fs::exists(c.want));
    EXPECT_EQ(slurp_file(c.want + ".cleared"), imported);
    if (c.want == "saves/save.srm") continue;
    EXPECT_EQ(slurp_file("saves/save.srm"), game_save);
    EXPECT_EQ(slurp_file("saves/save.srm.bak"), game_backup);
    for (const char* side : {"saves/save.srm.replaced", "saves/save.srm.cleared", "saves/save.srm.cleared.bak"})
      EXPECT_FALSE(fs::exists(side)) << side;
  }
  // With no ROM selected the row keeps the descriptor's file.
  launcher_model_set_rom(m_.get(), nullptr);
  EXPECT_STREQ(m_->sram_path, "saves/save.srm");
}

// Every Clear and every Import keeps what it took away under a name no later
// one takes, even where a stray backup holds the next name's companion.
TEST_F(launcher_model_sram, no_cleared_or_replaced_save_is_ever_overwritten) {
  const std::string a = pattern(2048, 11), b = pattern(2048, 12), c = pattern(2048, 13), d = pattern(2048, 14);
  put("saves/save.srm", a);
  ASSERT_EQ(launcher_model_clear_sram(m_.get()), 1);
  put("saves/save.srm", b);
  put("saves/save.srm.cleared.1.bak", "stray");
  ASSERT_EQ(launcher_model_clear_sram(m_.get()), 1);
  EXPECT_EQ(slurp_file("saves/save.srm.cleared"), a);
  EXPECT_FALSE(fs::exists("saves/save.srm.cleared.1"));
  EXPECT_EQ(slurp_file("saves/save.srm.cleared.1.bak"), "stray");
  EXPECT_EQ(slurp_file("saves/save.srm.cleared.2"), b);

  put("saves/save.srm", c);
  put("d.srm", d);
  put("a.srm", a);
  ASSERT_EQ(launcher_model_import_sram(m_.get(), "d.srm"), 1);
  ASSERT_EQ(launcher_model_import_sram(m_.get(), "d.srm"), 1);  // the same bytes again: nothing replaced
  ASSERT_EQ(launcher_model_import_sram(m_.get(), "a.srm"), 1);
  EXPECT_EQ(slurp_file("saves/save.srm"), a);
  EXPECT_EQ(slurp_file("saves/save.srm.replaced"), c);
  EXPECT_EQ(slurp_file("saves/save.srm.replaced.1"), d);
  EXPECT_FALSE(fs::exists("saves/save.srm.replaced.2"));
}

TEST_F(launcher_model_sram, unwritable_folder_fails_and_keeps_the_save) {
  const std::string save = pattern(2048, 4), other = pattern(2048, 5);
  put("saves/save.srm", save);
  put("other.srm", other);
  bool root = geteuid() == 0;
  fs::permissions(tmp_.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  fs::permissions("saves", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions("other.srm", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions("saves/save.srm", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  tessera_test::ChildResult r = tessera_test::run_child([&] {
    // As root the folder's mode would not stop us: drop to nobody.
    if (root && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(3);
    int imported = launcher_model_import_sram(m_.get(), "other.srm");
    std::fprintf(stderr, "import: %s\n", m_->error_text);
    int cleared = launcher_model_clear_sram(m_.get());
    std::fprintf(stderr, "clear: %s\n", m_->error_text);
    std::_Exit(imported == 0 && cleared == 0 && m_->error_text[0] ? 0 : 1);
  });
  fs::permissions("saves", fs::perms::owner_all);
  EXPECT_TRUE(r.exited_with(0)) << r.err;
  EXPECT_EQ(slurp_file("saves/save.srm"), save);
}

// A save or backup the user made read-only is left as it is by Import and
// Clear, as the game leaves it, and the message says so; a read-only backup
// stops Clear too, since the game would bring the save back from it. So does
// a save that is a link into a folder the user cannot write (its files
// writable): nothing there can be replaced or removed. As a user without
// root (root may write any file).
TEST_F(launcher_model_sram, read_only_save_or_backup_is_left_as_it_is) {
  const std::string save = pattern(2048, 31), backup = pattern(2048, 32), other = pattern(2048, 33);
  const bool root = geteuid() == 0;
  const struct {
    const char* name;
    const char* read_only;
    int imported;
    const char* import_said;
    const char* clear_said;
    bool linked = false;  // saves/save.srm leads to synced/save.srm, its backup beside that
  } cases[] = {
      {"save", "saves/save.srm", 0, "saves/save.srm is read-only: it is left as it is and nothing was imported.",
       "saves/save.srm is read-only: it is left as it is and nothing was cleared."},
      {"backup", "saves/save.srm.bak", 1,
       "Imported other.srm into save.srm; the save it replaced is kept as save.srm.replaced. The backup "
       "save.srm.bak is left as it was.",
       "saves/save.srm.bak is read-only: it is left as it is and nothing was cleared (the game would bring the save "
       "back from it)."},
      {"the folder a linked save leads into", "synced", 0,
       "saves/save.srm leads to saves/../synced/save.srm, whose folder saves/../synced cannot be written to "
       "(Permission denied): it is left as it is and nothing was imported.",
       "saves/save.srm leads to saves/../synced/save.srm, whose folder saves/../synced cannot be written to "
       "(Permission denied): it is left as it is and nothing was cleared.",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("saves");
    fs::remove_all("synced");
    fs::create_directories("saves");
    fs::create_directories("synced");
    const std::string at = c.linked ? "synced/" : "saves/";
    put(at + "save.srm", save);
    put(at + "save.srm.bak", backup);
    if (c.linked) {
      ASSERT_EQ(symlink("../synced/save.srm", "saves/save.srm"), 0);
    }
    put("other.srm", other);
    if (root) {
      for (const char* f : {".", "saves", "synced", "other.srm"}) {
        ASSERT_EQ(chown(f, 65534, 65534), 0) << f;
      }
      for (const std::string& f : {at + "save.srm", at + "save.srm.bak"}) {
        ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0) << f;
      }
    }
    ASSERT_EQ(chmod(c.read_only, c.linked ? 0555 : 0444), 0);
    tessera_test::ChildResult r = tessera_test::run_child([&] {
      if (root && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(3);
      const int imported = launcher_model_import_sram(m_.get(), "other.srm");
      std::fprintf(stderr, "import %d: %s\n", imported, m_->error_text);
      const int cleared = launcher_model_clear_sram(m_.get());
      std::fprintf(stderr, "clear %d: %s\n", cleared, m_->error_text);
      std::_Exit(0);
    });
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.err, "import " + std::to_string(c.imported) + ": " + c.import_said + "\nclear 0: " + c.clear_said +
                         "\n");
    EXPECT_EQ(slurp_file("saves/save.srm"), c.imported ? other : save);
    EXPECT_EQ(slurp_file(at + "save.srm.bak"), backup);
    EXPECT_EQ(fs::exists("saves/save.srm.replaced"), c.imported == 1);
    EXPECT_FALSE(fs::exists("saves/save.srm.cleared"));
    EXPECT_FALSE(fs::exists("saves/save.srm.cleared.bak"));
    struct stat st;
    ASSERT_EQ(stat(c.read_only, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.linked ? 0555u : 0444u) << "still read-only";
    chmod("synced", 0755);
  }
}

// The game writing the save (a copy stopped between its temporary file and
// the rename, holding the save's folders) is met by Import and Clear, on a
// plain save and on one that is a link into another folder: neither waits
// for it nor goes past it; each says so, and changes nothing. Once the
// game's write is done, Import keeps exactly the bytes it replaced: the
// game's.
TEST_F(launcher_model_sram, import_and_clear_never_go_past_a_game_writing_the_save) {
  const std::string before = pattern(2048, 41), game = pattern(2048, 42), other = pattern(2048, 43);
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "a save that is a link" : "a plain save");
    fs::remove_all("saves");
    fs::remove_all("shared");
    fs::create_directories("saves");
    fs::create_directories("shared");
    const std::string file = linked ? "shared/save" : "saves/save.srm";
    if (linked) {
      ASSERT_EQ(symlink("../shared/save", "saves/save.srm"), 0);
    }
    put(file, before);
    put("other.srm", other);
    GameStoppedInItsWrite writing(game);
    ASSERT_TRUE(writing.stopped());
    EXPECT_EQ(launcher_model_import_sram(m_.get(), "other.srm"), 0);
    const std::string held = "another program holds the folder ";
    const std::string import_said = m_->error_text;
    EXPECT_EQ(import_said.rfind("The save is not imported: " + held, 0), 0u) << import_said;
    EXPECT_TRUE(import_said.ends_with(" (another copy of this program in the middle of a write, or stopped in "
                                      "one?). Try again in a moment."))
        << import_said;
    EXPECT_EQ(launcher_model_clear_sram(m_.get()), 0);
    const std::string clear_said = m_->error_text;
    EXPECT_EQ(clear_said.rfind("The save is not cleared: " + held, 0), 0u) << clear_said;
    EXPECT_EQ(slurp_file(file), before);
    for (const char* side : {"saves/save.srm.replaced", "saves/save.srm.cleared"}) {
      EXPECT_FALSE(fs::exists(side)) << side;
    }
    // The game's write goes on and ends.
    EXPECT_TRUE(writing.go());
    EXPECT_EQ(slurp_file(file), game);
    ASSERT_EQ(launcher_model_import_sram(m_.get(), "other.srm"), 1) << m_->error_text;
    EXPECT_EQ(slurp_file(file), other);
    EXPECT_EQ(slurp_file("saves/save.srm.replaced"), game) << "the bytes the import replaced";
    EXPECT_EQ(slurp_file(file + ".bak"), before);
    ASSERT_EQ(launcher_model_clear_sram(m_.get()), 1) << m_->error_text;
    EXPECT_EQ(slurp_file("saves/save.srm.cleared"), other);
  }
}

// The save row acts only for a ROM that plays. For a ZIP archive chosen as
// the ROM (a file name of its own, which no game loads) Import and Clear
// write nothing and say why, with the card's reason; with no ROM chosen
// (the descriptor's file, which only the game's ROM reads, while any other
// ROM chosen next has a save of its own) they write nothing and ask for a
// ROM first; for a cartridge whose header gives no battery RAM (the game
// neither reads nor writes its save) they write nothing and say so. Where a
// plugin of the build could give it battery RAM as play starts, that is not
// known beforehand, and they act. Nor does the Save row's line speak of a
// save then, though a backup (the game's own) lies there.
TEST_F(launcher_model_sram, import_and_clear_act_only_for_a_rom_that_plays) {
  std::string zip = "PK\x03\x04";
  zip += pattern(4096, 7);
  const std::string no_battery = tessera_test::fixture_dir() + "/e2e_cart.bin";
  const struct {
    const char* name;
    const char* rom;  // nullptr: none chosen
    bool unplayable;
    std::string reason;
  } cases[] = {
      {"a ZIP archive", "game.zip", true,
       "This is a ZIP archive, not a ROM. Extract it first, then select the ROM file that was inside."},
      {"no ROM", nullptr, false, "choose a ROM first (each ROM has a save of its own)."},
      {"a cartridge without battery RAM", no_battery.c_str(), false,
       "this cartridge has no battery RAM, so the game keeps no battery save for it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("saves");
    fs::create_directories("saves");
    put("game.zip", zip);
    put("other.srm", pattern(2048, 8));
    launcher_model_init(m_.get(), nullptr, &g_, c.rom);
    ASSERT_EQ(launcher_model_rom_unplayable(m_.get()), c.unplayable);
    put(std::string(m_->sram_path) + ".bak", pattern(2048, 6));
    EXPECT_STREQ(launcher_model_sram_news(m_.get()), "");
    EXPECT_EQ(launcher_model_import_sram_refused(m_.get()), 1);
    EXPECT_EQ(m_->error_text, "Nothing was imported: " + c.reason);
    m_->error_text[0] = 0;
    EXPECT_EQ(launcher_model_import_sram(m_.get(), "other.srm"), 0);
    EXPECT_EQ(m_->error_text, "Nothing was imported: " + c.reason);
    EXPECT_EQ(launcher_model_error_is_success(m_.get()), 0);
    EXPECT_FALSE(fs::exists(m_->sram_path)) << "nothing imported";
    put(m_->sram_path, pattern(2048, 9));
    EXPECT_EQ(launcher_model_clear_sram(m_.get()), 0);
    EXPECT_EQ(m_->error_text, "Nothing was cleared: " + c.reason);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator("saves")) names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), 2u) << "only the files put there";
  }
  ASSERT_EQ(snes_mod_register_activation_plugin("ram.giver", [] {}), 1);
  launcher_model_init(m_.get(), nullptr, &g_, no_battery.c_str());
  Tessera::mod_hooks_reset_for_tests();
  EXPECT_EQ(m_->rom_battery_none, 0) << "a plugin may give it battery RAM";
  put("other.srm", pattern(2048, 8));
  EXPECT_EQ(launcher_model_import_sram(m_.get(), "other.srm"), 1) << m_->error_text;
}

// A copy of the game whose first-ever battery write was killed (SIGKILL)
// before its rename, with `ram` in battery RAM: its temporary file, the
// save's only copy, which the next start reads back. Its path, or empty.
std::string killed_first_write(const std::string& ram) {
  if (!tessera_test::battery_write_killed_before_rename(ram)) return {};
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator("saves")) names.push_back("saves/" + e.path().filename().string());
  return names.size() == 1 && names[0].rfind("saves/save.srm.tmp.", 0) == 0 ? names[0] : std::string();
}

// What the launcher sees of a killed first write: the row's look (once per
// second at most) finds the temporary the game would play on from only
// while there is no save and no backup, and only one of the cartridge's
// battery size (any but empty when that is not known).
TEST_F(launcher_model_sram, a_killed_first_writes_temporary_is_what_play_goes_on_from) {
  const std::string temp = "saves/save.srm.tmp." + std::to_string(tessera_test::ended_process_id()) + ".1";
  const struct {
    const char* name;
    size_t temp_size;
    uint32_t battery;
    bool save, backup;
    bool named;
  } cases[] = {
      {"the battery's size", 2048, 2048, false, false, true},
      {"a cut write", 1000, 2048, false, false, false},
      {"battery size not known", 1000, 0, false, false, true},
      {"empty, battery size not known", 0, 0, false, false, false},
      {"a save there", 2048, 2048, true, false, false},
      {"a backup there", 2048, 2048, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("saves");
    fs::create_directories("saves");
    put(temp, pattern(c.temp_size, 50));
    if (c.save) put("saves/save.srm", pattern(2048, 51));
    if (c.backup) put("saves/save.srm.bak", pattern(2048, 52));
    m_->rom_battery_size = c.battery;
    m_->killed_writes_for[0] = 0;
    m_->sram_news_at = 0;
    m_->sram_news[0] = 0;
    testing::internal::CaptureStderr();
    const std::string news = launcher_model_sram_news(m_.get());
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string line = "No save yet, but " + temp.substr(6) +
                             ", left by a write of save.srm that did not finish, holds the battery RAM it was writing: "
                             "PLAY goes on from it. Import and Clear keep it under a name of its own.";
    // Beside a save or a backup the killed write is kept as a copy of its
    // own at the row's first look, and named as such.
    if (c.named) {
      EXPECT_EQ(news, line);
    } else {
      EXPECT_EQ(news.find("No save yet"), std::string::npos) << news;
    }
    EXPECT_EQ(std::string(m_->sram_read_back), c.named ? temp : "");
    EXPECT_EQ(said.find("[Launcher] Save: " + line + "\n") != std::string::npos, c.named) << said;
  }
}

// A first-ever write killed (the program ended in the middle of the game's
// first save): its temporary alone holds that run's battery RAM, which the
// next start plays on from. Import keeps it as "<save>.interrupted" before
// it writes the save; Clear keeps it as the cleared save, so the next start
// begins afresh. Either says so, the temporary goes (said on standard error
// as the game's start says it), and the next start names nothing.
TEST_F(launcher_model_sram, a_killed_first_write_is_kept_by_import_and_by_clear) {
  const std::string run = pattern(2048, 60), other = pattern(2048, 61);
  for (const bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "Clear" : "Import");
    fs::remove_all("saves");
    fs::create_directories("saves");
    put("other.srm", other);
    const std::string temp = killed_first_write(run);
    ASSERT_FALSE(temp.empty());
    m_->rom_battery_size = 2048;
    m_->killed_writes_for[0] = 0;
    m_->sram_news_at = 0;
    testing::internal::CaptureStderr();
    EXPECT_NE(std::string(launcher_model_sram_news(m_.get())).find("PLAY goes on from it"), std::string::npos);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(slurp_file(temp), run) << "the row's look leaves the save's only copy where the game reads it";

    testing::internal::CaptureStderr();
    EXPECT_EQ(clear ? launcher_model_clear_sram(m_.get()) : launcher_model_import_sram(m_.get(), "other.srm"), 1);
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string name = temp.substr(6);
    const std::string how = name + ", left by a write of save.srm that did not finish, held the battery RAM it was "
                                   "writing, which PLAY would have gone on from: it is kept as ";
    if (clear) {
      EXPECT_EQ(std::string(m_->error_text),
                "There was no save, but " + how + "save.srm.cleared, and the game starts afresh. Import takes it back.");
      EXPECT_EQ(slurp_file("saves/save.srm.cleared"), run);
      EXPECT_FALSE(fs::exists("saves/save.srm"));
      EXPECT_EQ(said, "[files] removed " + temp + " (2048 bytes), left behind by a write that did not finish; "
                      "saves/save.srm.cleared holds its bytes\n");
    } else {
      EXPECT_EQ(std::string(m_->error_text), "Imported other.srm into save.srm. There was no save before, but " + how +
                                                 "save.srm.interrupted, which Import takes back.");
      EXPECT_EQ(slurp_file("saves/save.srm.interrupted"), run);
      EXPECT_EQ(slurp_file("saves/save.srm"), other);
      EXPECT_EQ(said, "[files] removed " + temp + " (2048 bytes), left behind by a write that did not finish\n");
    }
    EXPECT_EQ(launcher_model_error_is_success(m_.get()), 1);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_STREQ(launcher_model_sram_news(m_.get()), "");

    testing::internal::CaptureStderr();
    EXPECT_EQ(next_start(), clear ? std::string(2048, '\0') : other);
    const std::string start = testing::internal::GetCapturedStderr();
    for (const char* named : {"earlier run", "read from", "kept as"})
      EXPECT_EQ(start.find(named), std::string::npos) << named << " in:\n" << start;
  }
}

// With no save but its backup (the save deleted, or a backup copied from
// elsewhere), the game's start reads the backup: the row's look says that
// PLAY goes on from it and the name Clear keeps it under, once on standard
// error too. Beside a save, or with no backup, it says nothing of it.
TEST_F(launcher_model_sram, a_backup_alone_is_what_play_goes_on_from) {
  const struct {
    const char* name;
    bool save, backup, earlier_clear;
    const char* cleared;  // the name the line gives; nullptr: no line
  } cases[] = {
      {"a backup alone", false, true, false, "save.srm.cleared.bak"},
      {"after an earlier Clear", false, true, true, "save.srm.cleared.1.bak"},
      {"a save and its backup", true, true, false, nullptr},
      {"a save alone", true, false, false, nullptr},
      {"neither", false, false, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("saves");
    fs::create_directories("saves");
    if (c.save) put("saves/save.srm", pattern(2048, 70));
    if (c.backup) put("saves/save.srm.bak", pattern(2048, 71));
    if (c.earlier_clear) put("saves/save.srm.cleared", pattern(2048, 72));
    m_->sram_news_at = 0;
    m_->sram_news[0] = 0;
    testing::internal::CaptureStderr();
    const std::string news = launcher_model_sram_news(m_.get());
    const std::string said = testing::internal::GetCapturedStderr();
    if (!c.cleared) {
      EXPECT_EQ(news, "");
      EXPECT_STREQ(m_->sram_lone_backup, "");
      continue;
    }
    const std::string line = std::string("No save, but its backup save.srm.bak holds the save as it was before the "
                                         "last run that changed it: PLAY goes on from it. Clear keeps it as ") +
                             c.cleared + ", and the game then starts afresh.";
    EXPECT_EQ(news, line);
    EXPECT_STREQ(m_->sram_lone_backup, "saves/save.srm.bak");
    EXPECT_EQ(said, "[Launcher] Save: " + line + "\n");
    EXPECT_EQ(next_start(), pattern(2048, 71)) << "what the game's start reads";
  }
}

// Clear of a backup alone keeps it as "<save>.cleared.bak", as it says, and
// the next start begins afresh: neither the backup nor the game's legacy
// save (from a version that named the save after the game) comes back.
TEST_F(launcher_model_sram, clear_of_a_backup_alone_starts_the_game_afresh) {
  static RtlGameInfo game{};
  game.title = "kestrelix";
  struct GameInfo {
    const RtlGameInfo* before = g_rtl_game_info;
    GameInfo() { g_rtl_game_info = &game; }
    ~GameInfo() { g_rtl_game_info = before; }
  } registered;
  put("saves/kestrelix.srm", pattern(2048, 73));
  put("saves/save.srm.bak", pattern(2048, 74));
  EXPECT_NE(std::string(launcher_model_sram_news(m_.get())).find("PLAY goes on from it"), std::string::npos);
  ASSERT_EQ(launcher_model_clear_sram(m_.get()), 1) << m_->error_text;
  EXPECT_STREQ(m_->error_text,
               "There was no save; its backup save.srm.bak is kept as save.srm.cleared.bak. Import takes it back.");
  EXPECT_EQ(slurp_file("saves/save.srm.cleared.bak"), pattern(2048, 74));
  EXPECT_FALSE(fs::exists("saves/save.srm.bak"));
  EXPECT_STREQ(launcher_model_sram_news(m_.get()), "");
  EXPECT_STREQ(m_->sram_lone_backup, "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(next_start(), std::string(2048, '\0'));
  const std::string start = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists("saves/save.srm")) << start;
  EXPECT_EQ(start.find("migrated"), std::string::npos) << start;
}

// Clear says each temporary of the save it removes, as the game's start
// says it: with the file that holds its bytes (the save and the backup it
// moved are named by their copies), or none for one whose bytes are kept
// just now, whatever its size (one of another size than the cartridge's
// battery RAM may be a complete write of another image of the game).
TEST_F(launcher_model_sram, clear_says_each_killed_write_it_removes) {
  const std::string save = pattern(2048, 70), backup = pattern(2048, 71);
  const std::string dead = std::to_string(tessera_test::ended_process_id());
  put("saves/save.srm", save);
  put("saves/save.srm.bak", backup);
  put("saves/save.srm.conflict", pattern(2048, 72));
  date_ahead("saves/save.srm.conflict", -600);
  put("saves/save.srm.tmp." + dead + ".1", pattern(2048, 73));  // in no other file
  put("saves/save.srm.tmp." + dead + ".2", save);
  put("saves/save.srm.tmp." + dead + ".3", backup);
  put("saves/save.srm.tmp." + dead + ".4", pattern(2048, 72));
  put("saves/save.srm.tmp." + dead + ".5", pattern(100, 74));  // of another size
  m_->rom_battery_size = 2048;
  testing::internal::CaptureStderr();
  ASSERT_EQ(launcher_model_clear_sram(m_.get()), 1) << m_->error_text;
  const std::string said = testing::internal::GetCapturedStderr();
  std::multiset<std::string> lines;
  for (size_t at = 0, end; (end = said.find('\n', at)) != std::string::npos; at = end + 1)
    lines.insert(said.substr(at, end - at));
  const std::string head = "[files] removed saves/save.srm.tmp." + dead + ".";
  const std::string tail = " bytes), left behind by a write that did not finish";
  EXPECT_EQ(lines, (std::multiset<std::string>{
                       head + "1 (2048" + tail,
                       head + "2 (2048" + tail + "; saves/save.srm.cleared holds its bytes",
                       head + "3 (2048" + tail + "; saves/save.srm.cleared.bak holds its bytes",
                       head + "4 (2048" + tail + "; saves/save.srm.conflict holds its bytes",
                       head + "5 (100" + tail,
                   }))
      << said;
  // Kept in the order the folder lists them.
  EXPECT_EQ((std::multiset<std::string>{slurp_file("saves/save.srm.interrupted"),
                                        slurp_file("saves/save.srm.interrupted.1")}),
            (std::multiset<std::string>{pattern(2048, 73), pattern(100, 74)}));
  EXPECT_FALSE(fs::exists("saves/save.srm.interrupted.2"));
  for (int n = 1; n <= 5; n++) EXPECT_FALSE(fs::exists("saves/save.srm.tmp." + dead + "." + std::to_string(n))) << n;
}

// On a FUSE folder (or any whose lock a copy of the game on another machine
// does not see) Import and Clear go by the game's start's rule for what a
// killed write left: a temporary whose writer still runs, or that changed
// within two minutes, may be a write going on, and is left as it is, said;
// an older one of an ended writer is kept and removed as anywhere.
TEST_F(launcher_model_sram, import_and_clear_leave_a_write_that_may_go_on_alone) {
  const std::string running = std::to_string(getppid()), ended = std::to_string(tessera_test::ended_process_id());
  const std::string young_running = "save.srm.tmp." + running + ".1", young_ended = "save.srm.tmp." + ended + ".2",
                    old_ended = "save.srm.tmp." + ended + ".3";
  // Named in the order of their names.
  const std::string& first = std::min(young_running, young_ended);
  const std::string& second = std::max(young_running, young_ended);
  const std::string left_alone = " " + first + ", " + second +
                                 " are left as they are: they may be writes still going on (another copy of the "
                                 "game's, here or on another machine sharing the folder), and are dealt with once "
                                 "their writers have ended and they have not changed for two minutes.";
  m_->rom_battery_size = 2048;
  atomic_file_fs_kind_for_tests(0x65735546);
  for (const bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "Clear" : "Import");
    fs::remove_all("saves");
    fs::create_directories("saves");
    put("saves/save.srm", pattern(2048, 90));
    date_ahead("saves/save.srm", -600);
    put("other.srm", pattern(2048, 91));
    put("saves/" + young_running, pattern(2048, 92));
    date_ahead("saves/" + young_running, -30);  // young still, but older than the next one
    put("saves/" + young_ended, pattern(2048, 93));
    put("saves/" + old_ended, pattern(2048, 94));
    date_ahead("saves/" + old_ended, -600);
    testing::internal::CaptureStderr();
    EXPECT_EQ(clear ? launcher_model_clear_sram(m_.get()) : launcher_model_import_sram(m_.get(), "other.srm"), 1);
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string text = m_->error_text;
    // Once Clear has taken the save, the newest of them is what the next
    // start reads: named as what PLAY goes on from, the other as left.
    const std::string tail = clear ? " " + young_running +
                                         " is left as it is: it may be a write still going on (another copy of the "
                                         "game's, here or on another machine sharing the folder), and is dealt with "
                                         "once its writer has ended and it has not changed for two minutes."
                                   : left_alone;
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), tail.size())), tail) << text;
    EXPECT_EQ(text.find(" PLAY goes on from " + young_ended + ", ") != std::string::npos, clear) << text;
    EXPECT_EQ(slurp_file("saves/" + young_running), pattern(2048, 92));
    EXPECT_EQ(slurp_file("saves/" + young_ended), pattern(2048, 93));
    EXPECT_FALSE(fs::exists("saves/" + old_ended));
    EXPECT_EQ(slurp_file("saves/save.srm.interrupted"), pattern(2048, 94));
    EXPECT_FALSE(fs::exists("saves/save.srm.interrupted.1"));
    EXPECT_EQ(said, "[files] removed saves/" + old_ended +
                        " (2048 bytes), left behind by a write that did not finish\n");
  }
  // With no save and no backup, the write the game would play on from is
  // no more taken away than another while it may go on.
  fs::remove_all("saves");
  fs::create_directories("saves");
  put("saves/" + young_ended, pattern(2048, 95));
  // The Save row names it as what PLAY goes on from, and does not promise
  // that Import and Clear keep it; once its writer has ended and it has
  // stood two minutes, they do, and the row says so.
  const std::string news_start = "No save yet, but " + young_ended +
                                 ", left by a write of save.srm that did not finish, holds the battery RAM it was "
                                 "writing: PLAY goes on from it. ";
  const auto row_says_the_rule = [&](const std::string& where) {
    for (const bool old : {false, true}) {
      SCOPED_TRACE((old ? "old" : "young") + where);
      date_ahead("saves/" + young_ended, old ? -600 : 0);
      m_->sram_news_at = 0;
      testing::internal::CaptureStderr();
      const std::string news = launcher_model_sram_news(m_.get());
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(news, news_start + (old ? "Import and Clear keep it under a name of its own."
                                        : "Import and Clear leave it as it is while it may be a write still going on "
                                          "(another copy of the game's, here or on another machine sharing the "
                                          "folder), and keep it under a name of its own once its writer has ended "
                                          "and it has not changed for two minutes."));
    }
  };
  row_says_the_rule("");
  date_ahead("saves/" + young_ended, 0);
  EXPECT_EQ(launcher_model_clear_sram(m_.get()), 1);
  EXPECT_EQ(std::string(m_->error_text),
            "There was no save. The game does not start afresh: PLAY goes on from " + young_ended +
                ", left by a write that did not finish, which may still be going on; Clear takes it once its writer "
                "has ended and it has not changed for two minutes.");
  EXPECT_EQ(slurp_file("saves/" + young_ended), pattern(2048, 95));
  EXPECT_FALSE(fs::exists("saves/save.srm.cleared"));
  atomic_file_fs_kind_for_tests(0);
  // On a local folder whose file system takes no locks, Import and Clear
  // hold none and go by the two-minute rule as well: the row says so there
  // too.
  atomic_file_lock_fail_for_tests(ENOLCK);
  m_->killed_writes_for[0] = 0;
  row_says_the_rule(", no locks");
  atomic_file_lock_fail_for_tests(0);
}

// On a FUSE folder, a Clear made while a killed write's temporary may still
// be written (its writer ended less than two minutes ago, or still runs)
// takes the save and its backup away but leaves that temporary, which the
// next start then reads the battery RAM from: PLAY goes on from the run
// before the Clear. Every ending of Clear's message says so (and is no
// success) instead of standing for a fresh start, and says when Clear can
// take it.
TEST_F(launcher_model_sram, clear_says_when_play_still_goes_on_from_a_write_it_left) {
  const std::string ended = std::to_string(tessera_test::ended_process_id());
  const std::string young = "save.srm.tmp." + ended + ".1", old = "save.srm.tmp." + ended + ".2",
                    running_old = "save.srm.tmp." + std::to_string(getppid()) + ".3";
  const std::string goes_on_from = " The game does not start afresh: PLAY goes on from ";
  const std::string until = ", left by a write that did not finish, which may still be going on; Clear takes it "
                            "once its writer has ended and it has not changed for two minutes.";
  const struct {
    const char* name;
    bool save, backup;
    bool killed_read_back;  // the newest temporary a dead writer's, an older one's writer running
    std::string said;
  } cases[] = {
      {"a save and its backup", true, true, false,
       "Cleared save.srm: it is kept as save.srm.cleared, and its backup save.srm.bak as save.srm.cleared.bak. "
       "Import takes either back." + goes_on_from + young + until},
      {"a save alone", true, false, false,
       "Cleared save.srm: it is kept as save.srm.cleared. Import takes it back." + goes_on_from + young + until},
      {"a backup alone", false, true, false,
       "There was no save; its backup save.srm.bak is kept as save.srm.cleared.bak. Import takes it back." +
           goes_on_from + young + until},
      {"neither", false, false, false, "There was no save." + goes_on_from + young + until},
      {"a dead writer's temporary, and an older one that may go on", false, false, true,
       "There was no save, but " + old +
           ", left by a write of save.srm that did not finish, held the battery RAM it was writing, which PLAY would "
           "have gone on from: it is kept as save.srm.cleared. Import takes it back." +
           goes_on_from + running_old + until},
  };
  m_->rom_battery_size = 2048;
  atomic_file_fs_kind_for_tests(0x65735546);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("saves");
    fs::create_directories("saves");
    if (c.save) put("saves/save.srm", pattern(2048, 100));
    if (c.backup) put("saves/save.srm.bak", pattern(2048, 101));
    // What the next start would read after the Clear.
    std::string left = "saves/" + young;
    if (c.killed_read_back) {
      put("saves/" + old, pattern(2048, 102));
      date_ahead("saves/" + old, -600);
      left = "saves/" + running_old;
      put(left, pattern(2048, 103));
      date_ahead(left, -1200);
    } else {
      put(left, pattern(2048, 103));
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_model_clear_sram(m_.get()), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(m_->error_text), c.said);
    EXPECT_EQ(launcher_model_error_is_success(m_.get()), 0) << "no fresh start to tell of";
    EXPECT_EQ(slurp_file(left), pattern(2048, 103));
    testing::internal::CaptureStderr();
    EXPECT_EQ(next_start(), pattern(2048, 103)) << "the battery RAM PLAY goes on from";
    testing::internal::GetCapturedStderr();
  }
  atomic_file_fs_kind_for_tests(0);
}

// The game card shows the save row's messages whole, however long: Clear's
// longest (the save and its backup kept, two killed writes kept, one
// temporary PLAY goes on from and another left as it is), the row's line
// for a write left as it is and a .conflict copy, Import's size warning,
// each for a save whose name is as long as a folder takes beside its
// copies, and a refusal that names a chosen file's long path.
TEST_F(launcher_model_sram, messages_are_never_cut) {
  const std::string name = std::string(226, 'k') + ".srm", save = "saves/" + name;
  const std::string running = std::to_string(getppid()), ended = std::to_string(tessera_test::ended_process_id());
  const std::string young_running = name + ".tmp." + running + ".1", young_ended = name + ".tmp." + ended + ".2";
  const std::string left_alone = " " + young_running +
                                 " is left as it is: it may be a write still going on (another copy of the game's, "
                                 "here or on another machine sharing the folder), and is dealt with once its writer "
                                 "has ended and it has not changed for two minutes.";
  g_.sram_path = save.c_str();
  launcher_model_init(m_.get(), nullptr, &g_, nullptr);
  m_->rom_set = 1;
  m_->rom_battery_size = 2048;
  const struct {
    const char* name;
    std::function<std::string()> act;  // what the card shows
    std::string starts, ends;
    std::vector<std::string> holds;
  } cases[] = {
      {"Clear's longest",
       [&] {
         atomic_file_fs_kind_for_tests(0x65735546);  // a FUSE folder
         put(save, pattern(2048, 120));
         put(save + ".bak", pattern(2048, 121));
         for (int n : {3, 4}) {
           put("saves/" + name + ".tmp." + ended + "." + std::to_string(n), pattern(2048, 120 + n));
           date_ahead("saves/" + name + ".tmp." + ended + "." + std::to_string(n), -600);
         }
         put("saves/" + young_running, pattern(2048, 125));
         date_ahead("saves/" + young_running, -30);
         put("saves/" + young_ended, pattern(2048, 126));
         EXPECT_EQ(launcher_model_clear_sram(m_.get()), 1);
         return std::string(m_->error_text);
       },
       "Cleared " + name + ": it is kept as " + name + ".cleared, and its backup " + name + ".bak as " + name +
           ".cleared.bak. Import takes either back. The game does not start afresh: PLAY goes on from " + young_ended +
           ",",
       left_alone,
       {" it is kept as " + name + ".interrupted, which", " it is kept as " + name + ".interrupted.1, which"}},
      {"Clear among dozens of killed writes and writes going on",
       [&] {
         atomic_file_fs_kind_for_tests(0x65735546);
         put(save, pattern(2048, 120));
         for (int n = 1; n <= 40; n++) {
           const std::string temp = "saves/" + name + ".tmp." + ended + "." + std::to_string(n + 10);
           put(temp, pattern(2048, 140 + n));
           date_ahead(temp, -600);
         }
         for (int n = 1; n <= 6; n++) {
           const std::string temp = "saves/" + name + ".tmp." + running + "." + std::to_string(n + 10);
           put(temp, pattern(2048, 190 + n));
           date_ahead(temp, -30);
         }
         EXPECT_EQ(launcher_model_clear_sram(m_.get()), 1);
         return std::string(m_->error_text);
       },
       "Cleared " + name + ": it is kept as " + name + ".cleared. Import takes it back.",
       " are left as they are: they may be writes still going on (another copy of the game's, here or on another "
       "machine sharing the folder), and are dealt with once their writers have ended and they have not changed "
       "for two minutes.",
       {" 37 more such writes are kept the same way, as numbered .interrupted copies.", " and 2 more are left"}},
      {"the row's line",
       [&] {
         atomic_file_fs_kind_for_tests(0x65735546);
         put("saves/" + young_running, pattern(2048, 127));
         put(save + ".conflict", pattern(2048, 128));
         return std::string(launcher_model_sram_news(m_.get()));
       },
       "No save yet, but " + young_running + ", left by a write of " + name + " that did not finish,",
       "Import takes it back.",
       {" is kept in " + name + ".conflict,"}},
      {"Import's size warning",
       [&] {
         put(save, pattern(2048, 129));
         put("other.srm", pattern(1000, 130));
         EXPECT_EQ(launcher_model_import_sram(m_.get(), "other.srm"), 1);
         return std::string(m_->error_text);
       },
       "Imported other.srm into " + name + ";",
       " keeps the file whole as " + name + ".size-mismatch before it first writes the save.",
       {}},
      {"a chosen file's long path",
       [&] {
         std::string path;
         while (path.size() < 3000) path += "a-folder-that-is-not-there/";
         EXPECT_EQ(launcher_model_import_sram(m_.get(), (path + "x.srm").c_str()), 0);
         return std::string(m_->error_text);
       },
       "Could not read a-folder-that-is-not-there/", "/x.srm.", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("saves");
    fs::create_directories("saves");
    m_->killed_writes_for[0] = 0;
    m_->sram_news_at = 0;
    testing::internal::CaptureStderr();
    const std::string text = c.act();
    testing::internal::GetCapturedStderr();
    atomic_file_fs_kind_for_tests(0);
    EXPECT_GT(text.size(), 400u);
    EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
    EXPECT_TRUE(text.ends_with(c.ends)) << text;
    for (const std::string& part : c.holds) EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  }
}

// The line the save row gives while a copy of the game (process `pid`) is
// in the middle of writing the save through `temp`, holding its folder.
std::string write_going_on_line(long pid, const std::string& temp) {
  return "No save yet: a copy of the game (process " + std::to_string(pid) + ") is writing save.srm now, through " +
         temp +
         ", and holds the folder saves while it does (also while it is stopped in the middle of that write). Import "
         "and Clear do nothing until the write has finished.";
}

// A copy of the game stopped in its first battery write, between its
// temporary file and the rename, holds the save folder: the row's value and
// its line say that a write of the save is going on now, not that one was
// left unfinished, nor that Import and Clear keep it (they are refused
// while it holds the folder). Once the write is done, the save is there and
// the row says nothing.
TEST_F(launcher_model_sram, the_save_row_tells_a_write_going_on_from_one_left_unfinished) {
  const std::string game = pattern(2048, 110);
  GameStoppedInItsWrite writing(game);
  ASSERT_TRUE(writing.stopped());
  const pid_t pid = writing.pid();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator("saves")) names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 1u);
  const std::string temp = names[0];
  ASSERT_EQ(temp.rfind("save.srm.tmp." + std::to_string(pid) + ".", 0), 0u) << temp;
  m_->rom_battery_size = 2048;
  testing::internal::CaptureStderr();
  const std::string news = launcher_model_sram_news(m_.get());
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(news, write_going_on_line(pid, temp));
  EXPECT_EQ(said, "[Launcher] Save: " + news + "\n");
  EXPECT_EQ(m_->sram_read_back_writing, 1);
  EXPECT_EQ(std::string(m_->sram_read_back), "saves/" + temp) << "Clear stays offered, and says why it is refused";
  EXPECT_EQ(launcher_model_clear_sram(m_.get()), 0);
  EXPECT_EQ(std::string(m_->error_text).rfind("The save is not cleared: another program holds the folder saves", 0),
            0u)
      << m_->error_text;
  EXPECT_TRUE(writing.go());
  m_->sram_news_at = 0;
  EXPECT_STREQ(launcher_model_sram_news(m_.get()), "");
  EXPECT_EQ(m_->sram_read_back_writing, 0);
  EXPECT_EQ(slurp_file("saves/save.srm"), game);
}

// The row tells a write going on only where it can: the temporary's writer
// runs on this machine and holds the folder. A folder held by another
// program while the writer is gone, or a writer's pid that runs (used again
// by another process) while the folder is free, leave the line of a write
// that did not finish, by the rule Import and Clear go by on that folder.
TEST_F(launcher_model_sram, a_write_is_told_going_on_only_while_its_writer_runs_and_holds_the_folder) {
  const std::string unfinished = "left by a write of save.srm that did not finish, holds the battery RAM it was "
                                 "writing: PLAY goes on from it. ";
  const std::string kept = "Import and Clear keep it under a name of its own.";
  const std::string left = "Import and Clear leave it as it is while it may be a write still going on (another copy "
                           "of the game's, here or on another machine sharing the folder), and keep it under a name "
                           "of its own once its writer has ended and it has not changed for two minutes.";
  const struct {
    const char* name;
    bool writer_runs, folder_held;
    long fs_kind;
    const std::string* ends;  // the unfinished line's end; nullptr: a write going on
  } cases[] = {
      {"its writer runs and holds a FUSE folder", true, true, 0x65735546, nullptr},
      {"its writer ended, the folder held by another program", false, true, 0, &kept},
      {"its writer runs, the folder free", true, false, 0, &kept},
      {"its writer runs, a FUSE folder free", true, false, 0x65735546, &left},
  };
  m_->rom_battery_size = 2048;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("saves");
    fs::create_directories("saves");
    atomic_file_fs_kind_for_tests(c.fs_kind);
    tessera_test::FolderHolder holder("saves", c.folder_held);
    ASSERT_GT(holder.pid, 0);
    const long writer = c.writer_runs ? long(holder.pid) : tessera_test::ended_process_id();
    const std::string temp = "save.srm.tmp." + std::to_string(writer) + ".1";
    put("saves/" + temp, pattern(2048, 111));
    m_->killed_writes_for[0] = 0;
    m_->sram_news_at = 0;
    testing::internal::CaptureStderr();
    const std::string news = launcher_model_sram_news(m_.get());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(news, c.ends ? "No save yet, but " + temp + ", " + unfinished + *c.ends : write_going_on_line(writer, temp));
    EXPECT_EQ(m_->sram_read_back_writing, c.ends ? 0 : 1);
    EXPECT_EQ(slurp_file("saves/" + temp), pattern(2048, 111));
  }
  atomic_file_fs_kind_for_tests(0);
}

// Import follows the game's rule for the save it replaces: bytes a copy
// kept beside the save holds already make no new copy, and the message
// names that copy. Six Imports back and forth between two saves leave one
// copy of each.
TEST_F(launcher_model_sram, import_keeps_no_save_twice) {
  const std::string a = pattern(2048, 80), b = pattern(2048, 81), c = pattern(2048, 82);
  put("saves/save.srm", a);
  put("a.srm", a);
  put("b.srm", b);
  const std::string kept_already = " (the same bytes), so no new copy is made.";
  const struct {
    const char* chosen;
    const char* said;
  } turns[] = {
      {"b.srm", "Imported b.srm into save.srm; the save it replaced is kept as save.srm.replaced."},
      {"a.srm", "Imported a.srm into save.srm; the save it replaced is kept as save.srm.replaced.1."},
      {"b.srm", "Imported b.srm into save.srm; the save it replaced is kept already in save.srm.replaced (the same "
                "bytes), so no new copy is made."},
      {"a.srm", "Imported a.srm into save.srm; the save it replaced is kept already in save.srm.replaced.1 (the "
                "same bytes), so no new copy is made."},
      {"b.srm", "Imported b.srm into save.srm; the save it replaced is kept already in save.srm.replaced (the same "
                "bytes), so no new copy is made."},
      {"a.srm", "Imported a.srm into save.srm; the save it replaced is kept already in save.srm.replaced.1 (the "
                "same bytes), so no new copy is made."},
  };
  for (const auto& t : turns) {
    ASSERT_EQ(launcher_model_import_sram(m_.get(), t.chosen), 1);
    EXPECT_STREQ(m_->error_text, t.said);
    EXPECT_EQ(launcher_model_error_is_success(m_.get()), 1);
  }
  EXPECT_EQ(slurp_file("saves/save.srm"), a);
  EXPECT_EQ(slurp_file("saves/save.srm.replaced"), a);
  EXPECT_EQ(slurp_file("saves/save.srm.replaced.1"), b);
  EXPECT_FALSE(fs::exists("saves/save.srm.replaced.2"));
  // A copy of another kind counts as well: a run's own, kept when the game
  // could not write the save.
  put("saves/save.srm.conflict", a);
  put("c.srm", c);
  ASSERT_EQ(launcher_model_import_sram(m_.get(), "c.srm"), 1);
  EXPECT_EQ(std::string(m_->error_text),
            "Imported c.srm into save.srm; the save it replaced is kept already in save.srm.conflict" + kept_already);
  EXPECT_FALSE(fs::exists("saves/save.srm.replaced.2"));
  EXPECT_EQ(slurp_file("saves/save.srm"), c);
}

// A symbolic link under a kept copy's name keeps no save: it leads to the
// save itself, which Import replaces, or to any file, which may change.
// The save Import replaces is kept as a file of its own under the next free
// name, and the link is left as it is, leading where it did.
TEST_F(launcher_model_sram, import_counts_no_link_as_a_copy_of_the_save) {
  const std::string a = pattern(2048, 90), b = pattern(2048, 91);
  const struct {
    const char* link;
    const char* leads_to;
    const char* kept;
  } cases[] = {
      {"save.srm.replaced", "save.srm", "save.srm.replaced.1"},
      {"save.srm.conflict", "save.srm", "save.srm.replaced"},
      {"save.srm.interrupted", "../a.srm", "save.srm.replaced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    fs::remove_all("saves");
    fs::create_directories("saves");
    put("saves/save.srm", a);
    put("a.srm", a);
    put("b.srm", b);
    const std::string link = std::string("saves/") + c.link;
    ASSERT_EQ(symlink(c.leads_to, link.c_str()), 0);
    ASSERT_EQ(launcher_model_import_sram(m_.get(), "b.srm"), 1);
    EXPECT_EQ(std::string(m_->error_text),
              std::string("Imported b.srm into save.srm; the save it replaced is kept as ") + c.kept + ".");
    EXPECT_EQ(slurp_file("saves/save.srm"), b);
    EXPECT_FALSE(fs::is_symlink(std::string("saves/") + c.kept));
    EXPECT_EQ(slurp_file(std::string("saves/") + c.kept), a);
    EXPECT_EQ(fs::read_symlink(link), c.leads_to);
    EXPECT_EQ(slurp_file("a.srm"), a);
  }
}

// ---- Every file written for the user survives a crash before its rename ----

TEST(launcher_model_files, interrupted_writes_keep_previous_files) {
  tessera_test::TempDir dir;
  std::string long_rom = dir.file(std::string(80, 'r') + ".sfc");
  put(long_rom, "x");
  tessera_test::expect_crash_safe_replace(dir.file("rom.cfg"), "/old/rom.sfc\n", 16, [&] {
    lm_write_sidecar_in_dir(dir.path.c_str(), "rom.cfg", long_rom.c_str());
  });

  {
    PatchBench b;
    std::string p = b.patch_file("p.ips", ips(0, "Q"));
    launcher_model_set_rom_patch(b.m.get(), p.c_str());
    std::string cache = b.cache + "/" + sha1_hex(b.rom_bytes) + "-" + sha1_hex(slurp_file(p)) + ".sfc";
    tessera_test::expect_crash_safe_replace(cache, "an older cache file", 1024,
                                                              [&] { launcher_model_prepare_rom_patch(b.m.get()); });
  }
  {
    PatchBench b;
    std::string p = b.patch_file("msu.ips", ips(8, "MSU1"));
    b.g.msu1_offered = 1;
    b.g.msu1_patch_path = p.c_str();
    launcher_model_init(b.m.get(), nullptr, &b.g, b.rom.c_str());
    tessera_test::expect_crash_safe_replace(b.dir.file("game.msu1.sfc"), "older msu1 rom", 1024,
                                                              [&] { launcher_model_apply_msu1_patch(b.m.get()); });
  }
  {
    PasswordBench b(0, 0);
    tessera_test::expect_crash_safe_replace(b.save, pattern(600, 3), 1024, [&] {
      launcher_model_password_commit(b.m.get(), "123412341234");
    });
  }
  {
    tessera_test::TempDir d;
    std::string path = d.file("pass.txt");
    RecompLauncherCGame g{};
    g.password_text_path = path.c_str();
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    tessera_test::expect_crash_safe_replace(path, "OLD\n", 8, [&] {
      launcher_model_password_commit(m.get(), "A MUCH LONGER PASSWORD");
    });
  }
  {
    tessera_test::TempDir d;
    std::string save = d.file("save.srm"), chosen = d.file("chosen.srm");
    put(chosen, pattern(2048, 6));
    RecompLauncherCGame g{};
    g.sram_path = save.c_str();
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    m->rom_set = 1;  // the game's ROM is chosen: Import acts on its save
    tessera_test::expect_crash_safe_replace(save, "small", 1024, [&] {
      launcher_model_import_sram(m.get(), chosen.c_str());
    });
  }
}

}  // namespace
