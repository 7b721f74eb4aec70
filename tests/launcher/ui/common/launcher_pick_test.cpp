// File and folder requests: dispatch to the desktop chooser or the built-in
// browser, the request builders and folder URLs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/ui/common/launcher_file_browser.h"
#include "launcher/ui/common/launcher_pick.h"
#include "support/test_support.h"

using tessera_test::TempDir;
using tessera_test::write_text;

namespace {

// A scripted desktop chooser.
int s_available = 1;
// The value every chooser below returns: 1 means a path was picked and written out, 0 a cancel,
// and -1 a chooser that could not run.
int s_result = 1;
std::string s_answer;
// One entry per chooser call, written as kind, title and pattern count, such as "open (null) 1".
// An empty log shows that no chooser was asked.
std::vector<std::string> s_calls;
int available() { return s_available; }
// The call is logged before the result is looked at, so cancelled and failed calls appear too. The
// buffer is written only when the result is 1; otherwise the caller's bytes stay as they were.
int answer(const char* kind, const char* title, int count, char* out, int capacity) {
  s_calls.push_back(std::string(kind) + " " + (title ? title : "(null)") + " " + std::to_string(count));
  if (s_result == 1) std::snprintf(out, static_cast<size_t>(capacity), "%s", s_answer.c_str());
  return s_result;
}
int pick_file(const char* t, const char* const*, int n, const char*, char* out, int cap) { return answer("open", t, n, out, cap); }
int pick_save(const char* t, const char* const*, int n, const char*, char* out, int cap) { return answer("save", t, n, out, cap); }
int pick_folder(const char* t, char* out, int cap) { return answer("folder", t, 0, out, cap); }
// The order is by position, and pick_file and pick_save share a signature: swapping them would
// still compile and show up only as the wrong word in s_calls.
const LauncherNativePickers kNatives = {available, pick_file, pick_save, pick_folder};

// Holds an environment variable at a value, or unset for null, until the scope ends. The
// destructor removes the variable; it does not bring back an earlier value.
struct Env {
  std::string name;
  explicit Env(const char* n, const char* v) : name(n) {
    if (v) setenv(n, v, 1);
    else unsetenv(n);
  }
  ~Env() { unsetenv(name.c_str()); }
};

// Tells three outcomes apart: no answer yet (calls is 0), a cancel (null is true) and a path. The
// path alone is not enough, since it is "" for the first two.
struct Answer {
  int calls = 0;
  bool null = false;
  std::string path;
};

PickRequest request(int kind, Answer* a) {
  PickRequest r;
  r.kind = kind;
  r.patterns = {"*.sfc"};
  // The callback keeps a bare pointer, so the Answer must outlive any request that can still be
  // answered, including one waiting in the browser.
  r.on_pick = [a](const char* p) {
    a->calls++;
    a->null = !p;
    a->path = p ? p : "";
  };
  return r;
}

// Run before each case because the failure flag and the open browser are globals: without it, the
// flag set by the -1 case would still be true where the next case expects false. s_answer is not
// reset.
void reset() {
  s_available = 1;
  s_result = 1;
  s_calls.clear();
  g_native_picker_failed = false;
  g_picker = BuiltinPickerState{};
}

}  // namespace

// Only unset, empty, "0", "false" and "FALSE" leave the switch off. The match is by exact
// spelling, so "False", "no" and "off" all turn it on.
TEST(launcher_pick, builtin_switch_values) {
  const struct {
    const char* value;
    bool builtin;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"false", false}, {"FALSE", false},
               {"1", true},      {"yes", true}, {"no", true}, {"False", true}, {"off", true}};
  for (const auto& c : cases) {
    Env e("GANTRY_BUILTIN_FILE_PICKER", c.value);
    EXPECT_EQ(launcher_builtin_picker_requested(), c.builtin) << (c.value ? c.value : "(unset)");
  }
}

TEST(launcher_pick, dispatch_answers_falls_back_and_remembers_failures) {
  // A value inherited from the shell would send every request to the browser and leave s_calls
  // empty.
  Env e("GANTRY_BUILTIN_FILE_PICKER", nullptr);
  std::unique_ptr<LauncherModel> m(new LauncherModel());
  // A chosen path answers in the same call.
  reset();
  Answer a;
  s_answer = "/games/k.sfc";
  ui_pick_with(m.get(), request(0, &a), kNatives);
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(a.path, "/games/k.sfc");
  // The request sets no title, and the chooser receives that as a null pointer, not as "". The 1
  // counts the single "*.sfc" pattern.
  EXPECT_EQ(s_calls.at(0), "open (null) 1");
  EXPECT_FALSE(g_picker.open);
  // Cancel: a null path.
  reset();
  Answer c;
  s_result = 0;
  ui_pick_with(m.get(), request(1, &c), kNatives);
  EXPECT_EQ(s_calls.at(0), "save (null) 1");
  EXPECT_TRUE(c.null);
  EXPECT_EQ(c.calls, 1);
  // A chooser that cannot run: the browser asks instead, and it is remembered.
  reset();
  Answer f;
  s_result = -1;
  ui_pick_with(m.get(), request(2, &f), kNatives);
  EXPECT_EQ(s_calls.at(0), "folder (null) 0");
  // The request is handed on, not answered: its callback waits for the browser to finish.
  EXPECT_EQ(f.calls, 0);
  EXPECT_TRUE(g_picker.open);
  EXPECT_TRUE(g_native_picker_failed);
  EXPECT_EQ(g_picker.kind, 2);
  // No chooser installed: the browser, without counting it as a failure.
  reset();
  s_available = 0;
  ui_pick_with(m.get(), request(0, &f), kNatives);
  EXPECT_TRUE(s_calls.empty());
  EXPECT_TRUE(g_picker.open);
  EXPECT_FALSE(g_native_picker_failed);
  // An unknown kind goes to the browser and counts as a failure.
  reset();
  // Kind 3 matches none of the three choosers, so nothing is logged even though s_available is 1.
  ui_pick_with(m.get(), request(3, &f), kNatives);
  EXPECT_TRUE(s_calls.empty());
  EXPECT_TRUE(g_picker.open);
  EXPECT_TRUE(g_native_picker_failed);
  // The switch sends everything to the browser.
  reset();
  // The scripted chooser is available and would succeed here, so only the switch can explain the
  // empty log.
  Env on("GANTRY_BUILTIN_FILE_PICKER", "1");
  ui_pick_with(m.get(), request(0, &f), kNatives);
  EXPECT_TRUE(s_calls.empty());
  EXPECT_TRUE(g_picker.open);
  reset();
}

TEST(launcher_pick, rom_and_bios_requests) {
  TempDir dir;
  write_text(dir.file("game.sfc"), "x");
  write_text(dir.file("hint.cue"), "x");
  std::unique_ptr<LauncherModel> m(new LauncherModel());
  // The null entry is counted in the 3 passed below but skipped by the builder, which leaves two
  // patterns.
  const char* patterns[] = {"*.sfc", nullptr, "*.smc"};
  {
    // The block limits the hint's life: the later check for an empty initial path needs it gone.
    Env hint("RECOMP_DISC_HINT", dir.file("hint.cue").c_str());
    // The current ROM path names a folder: the hint file is used instead.
    std::snprintf(m->rom_path, sizeof m->rom_path, "%s", dir.path.c_str());
    PickRequest r = rom_pick_request(m.get(), "", patterns, 3, "SNES ROM", true);
    EXPECT_EQ(r.title, "Select game file");
    EXPECT_EQ(r.patterns, (std::vector<std::string>{"*.sfc", "*.smc"}));
    EXPECT_EQ(r.filter_label, "SNES ROM");
    EXPECT_EQ(r.initial_path, dir.file("hint.cue"));
    EXPECT_TRUE(r.embedded);
    // The hint is still set, but a ROM path that names an existing file comes first.
    std::snprintf(m->rom_path, sizeof m->rom_path, "%s", dir.file("game.sfc").c_str());
    EXPECT_EQ(rom_pick_request(m.get(), "Pick", nullptr, 0, nullptr, false).initial_path, dir.file("game.sfc"));
  }
  m->rom_path[0] = 0;
  EXPECT_EQ(rom_pick_request(m.get(), "Pick", nullptr, 0, nullptr, false).initial_path, "");

  PickRequest b = bios_pick_request(m.get(), nullptr, false);
  EXPECT_EQ(b.title, "Select BIOS file");
  EXPECT_EQ(b.patterns, (std::vector<std::string>{"*.bin", "*.rom"}));
  EXPECT_EQ(b.filter_label, "BIOS image (.bin .rom)");
  EXPECT_EQ(b.initial_path, "");
  // With patterns of its own, the model replaces both defaults, and the label drops its list of
  // extensions.
  const char* bios[] = {"*.bios"};
  m->bios_patterns = bios;
  m->bios_pattern_count = 1;
  // The saved BIOS path is passed on as it stands; the builder does not swap it for another when
  // the file is absent.
  std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/missing/scph.bin");
  b = bios_pick_request(m.get(), "Choose", true);
  EXPECT_EQ(b.title, "Choose");
  EXPECT_EQ(b.patterns, (std::vector<std::string>{"*.bios"}));
  EXPECT_EQ(b.filter_label, "BIOS image");
  EXPECT_EQ(b.initial_path, "/missing/scph.bin");
}

TEST(launcher_pick, folder_urls) {
  // Dot segments are resolved, a trailing slash is kept, and bytes outside ASCII are escaped one
  // by one, so the two bytes C3 A9 become %C3%A9. A colon survives in the drive prefix "C:" but
  // turns into %3A in "/a:b".
  const struct {
    const char* path;
    const char* url;
  } cases[] = {
      {"/home/a b", "file:///home/a%20b"},
      {"C:/games", "file:///C:/games"},
      {"/x/../y", "file:///y"},
      {"/m\xC3\xA9/", "file:///m%C3%A9/"},
      {"//server/share", "file:///server/share"},  // POSIX paths have no network root
      {"rel/dir", "file:///rel/dir"},
      {"/a:b", "file:///a%3Ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(launcher_directory_path_url(c.path), c.url) << c.path;

  TempDir dir;
  write_text(dir.file("f.txt"), "x");
  // Both strings are shared by the three calls on purpose: the last one must also clear the error
  // left by the refusal before it.
  std::string url, error;
  EXPECT_FALSE(launcher_directory_url("", &url, &error));
  EXPECT_EQ(error, "No folder selected.");
  // The path exists but is a file, and it gets the same message as a missing folder.
  EXPECT_FALSE(launcher_directory_url(dir.file("f.txt").c_str(), &url, &error));
  EXPECT_EQ(error, "The selected folder does not exist.");
  EXPECT_EQ(url, "");
  EXPECT_TRUE(launcher_directory_url(dir.path.c_str(), &url, &error));
  EXPECT_EQ(url, launcher_directory_path_url(dir.path));
  EXPECT_EQ(error, "");
}

TEST(launcher_pick, bios_picker_answer_becomes_the_bios_choice) {
  reset();
  TempDir dir;
  const std::string bios = dir.file("scph.bin");
  write_text(bios, "bios");
  std::unique_ptr<LauncherModel> m(new LauncherModel());
  m->bios_offered = 1;
  m->keep_rom_sidecar = 1;  // no setup files beside the test
  std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/bios/previous.bin");
  // No desktop chooser installed: the built-in browser asks, in the wizard.
  request_bios_picker(m.get(), "Select PlayStation BIOS (SCPH1001.BIN)", true);
  ASSERT_TRUE(g_picker.open);
  EXPECT_TRUE(g_picker.embedded);
  EXPECT_STREQ(g_picker.title, "Select PlayStation BIOS (SCPH1001.BIN)");
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.bin", "*.rom"}));
  builtin_picker_finish(nullptr);  // cancelled: the choice stays
  EXPECT_STREQ(m->settings.bios_path, "/bios/previous.bin");

  request_bios_picker(m.get(), nullptr, false);
  EXPECT_STREQ(g_picker.title, "Select BIOS file");
  // Stands in for the user's choice. The callback runs inside this call, so the model can be
  // checked straight after it.
  builtin_picker_finish(bios.c_str());
  EXPECT_STREQ(m->settings.bios_path, bios.c_str());
  EXPECT_TRUE(m->bios_ok);
  reset();
}
