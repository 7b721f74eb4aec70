/*
 * Tests the native file dialogs by putting fake zenity and kdialog scripts on the PATH and calling
 * the launcher's picker functions for real. FAKE_ variables tell a script what to print and how to
 * exit; the script in turn records its arguments, environment and order of running for the test to
 * read. The try functions answer 1 for a chosen path, 0 for a cancelled or refused choice, and -1
 * when no dialog gave a usable answer and the caller has to fall back. Variables are set through
 * ScopedEnv in the scope of the test or block that needs them. The message box hook is global and
 * is taken out again at the end of its test.
 */
#include "launcher/launcher_picker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/launcher_window.h"
#include "support/test_support.h"

using launcher_test::ScopedEnv;

namespace {

// A final line end adds no empty entry, and an empty text gives an empty list.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Fake zenity and kdialog in a folder that is the whole PATH. Each records
// its arguments (one per line), its environment and that it ran, then does
// what FAKE_<NAME>_* says: print FAKE_<NAME>_OUT, flood standard error, kill
// itself, and exit with FAKE_<NAME>_EXIT.
struct FakePickers {
  // Declared before path because members are destroyed in reverse order: the PATH setting goes
  // first, and the folder it points to after it.
  tessera_test::TempDir dir;
  std::unique_ptr<ScopedEnv> path;

  explicit FakePickers(std::initializer_list<const char*> installed) {
    for (const char* name : installed) write_fake(name);
    // PATH is replaced, not extended. A real zenity or kdialog on the machine can therefore not be
    // found, and a name left out of the list counts as not installed.
    path = std::make_unique<ScopedEnv>("PATH", dir.path.c_str());
  }

  void write_fake(const std::string& name) {
    std::string up = name;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The argv and env files are started anew by each run and describe the last one, while "order"
    // is appended to and lists all runs. Recording comes first, so even a run that kills itself
    // leaves its traces. The flood comes before the path is printed, so the path appears only once
    // standard error has been drained. Tools are called by full path because PATH holds nothing
    // but the fakes.
    const std::string script =
        "#!/bin/sh\n"
        "d='" + dir.path + "'\n"
        ": > \"$d/" + name + ".argv\"\n"
        "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/" + name + ".argv\"; done\n"
        "/usr/bin/env > \"$d/" + name + ".env\"\n"
        "printf '%s\\n' " + name + " >> \"$d/order\"\n"
        "if [ -n \"$FAKE_" + up + "_FLOOD\" ]; then /usr/bin/head -c 1048576 /dev/zero | /usr/bin/tr '\\000' x >&2; fi\n"
        "if [ -n \"$FAKE_" + up + "_SIGNAL\" ]; then kill -9 $$; fi\n"
        "if [ -n \"$FAKE_" + up + "_ERR\" ]; then printf '%s\\n' \"$FAKE_" + up + "_ERR\" >&2; fi\n"
        "if [ -n \"$FAKE_" + up + "_OUT\" ]; then printf '%s' \"$FAKE_" + up + "_OUT\"; fi\n"
        "exit \"${FAKE_" + up + "_EXIT:-0}\"\n";
    const std::string file = dir.file(name);
    tessera_test::write_text(file, script);
    // Without the execute bit the script could not be started as a program from the PATH.
    chmod(file.c_str(), 0755);
  }

  // One recorded line is one argument, so an argument containing a line break would come back as
  // two.
  std::vector<std::string> argv(const char* name) const {
    std::vector<std::string> a = lines_of(tessera_test::read_text(dir.file(std::string(name) + ".argv")));
    // $0 holds the full path in the temp folder, which changes from run to run. Without a slash
    // rfind gives npos, adding 1 makes it 0, and the whole text is kept.
    if (!a.empty()) a[0] = a[0].substr(a[0].rfind('/') + 1);  // $0 as the program's name
    return a;
  }
  std::vector<std::string> env(const char* name) const {
    return lines_of(tessera_test::read_text(dir.file(std::string(name) + ".env")));
  }
  // One line for each dialog started since this object was made, so a second line means the picker
  // moved on to another program.
  std::string order() const { return tessera_test::read_text(dir.file("order")); }
};

// The text must stand at the very start of an entry. That is why "LD_LIBRARY_PATH=" is not found
// in "RECOMP_HOST_LD_LIBRARY_PATH=...", which merely contains it.
bool has_entry(const std::vector<std::string>& env, const std::string& prefix) {
  for (const std::string& e : env)
    if (e.rfind(prefix, 0) == 0) return true;
  return false;
}

struct Pick {
  int result;
  std::string path;
  std::string err;
};

// Calls the open dialog and collects result, path and standard error. gtest allows one capture of
// standard error at a time, so the captured text is fetched before returning.
Pick pick_open(const char* title, std::vector<const char*> patterns, const char* filter, int capacity = 512) {
  // Filled with 'z' so that an empty path can only come from the picker ending the text itself.
  // The 16 spare bytes are not part of the capacity it is told.
  std::vector<char> buf(static_cast<size_t>(capacity) + 16, 'z');
  testing::internal::CaptureStderr();
  Pick p;
  p.result = launcher_try_pick_file(title, patterns.data(), static_cast<int>(patterns.size()), filter, buf.data(),
                                    capacity);
  p.err = testing::internal::GetCapturedStderr();
  p.path = buf.data();
  return p;
}

TEST(launcher_picker, argument_vectors_per_mode) {
  FakePickers fakes({"zenity"});
  // Exit 1 is a cancelled dialog, so each call below returns 0 and what counts is the recorded
  // argument list.
  ScopedEnv cancel("FAKE_ZENITY_EXIT", "1");
  ScopedEnv desk("XDG_SESSION_DESKTOP", "GNOME");
  char out[512];
  // The empty and the null pattern must be skipped without leaving a gap: the filter reads "*.sfc
  // *.smc".
  const char* pats[] = {"*.sfc", "", nullptr, "*.smc"};

  EXPECT_EQ(launcher_try_pick_file("Open ROM", pats, 4, "SNES ROM", out, sizeof out), 0);
  EXPECT_EQ(fakes.argv("zenity"), (std::vector<std::string>{"zenity", "--file-selection", "--title=Open ROM",
                                                            "--file-filter=SNES ROM | *.sfc *.smc"}));
  // Without patterns two filters are passed, a bare "*" and one labelled "All files". A null title
  // gets the default of the dialog's kind.
  EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out, sizeof out), 0);
  EXPECT_EQ(fakes.argv("zenity"), (std::vector<std::string>{"zenity", "--file-selection", "--title=Select file",
                                                            "--file-filter=*", "--file-filter=All files | *"}));
  // An empty title is treated like a null one. Without a label the filter is the bare pattern
  // list, with no bar.
  EXPECT_EQ(launcher_try_pick_save_file("", pats, 1, nullptr, out, sizeof out), 0);
  EXPECT_EQ(fakes.argv("zenity"),
            (std::vector<std::string>{"zenity", "--file-selection", "--save", "--confirm-overwrite",
                                      "--title=Save file", "--file-filter=*.sfc"}));
  EXPECT_EQ(launcher_try_pick_folder(nullptr, out, sizeof out), 0);
  EXPECT_EQ(fakes.argv("zenity"),
            (std::vector<std::string>{"zenity", "--file-selection", "--directory", "--title=Select folder"}));

  // Cuts: the zenity title argument at 639 characters, the filter at 767.
  const std::string long_title(1000, 't');
  const std::string long_label(1000, 'l');
  EXPECT_EQ(launcher_try_pick_file(long_title.c_str(), pats, 1, long_label.c_str(), out, sizeof out), 0);
  std::vector<std::string> a = fakes.argv("zenity");
  ASSERT_EQ(a.size(), 4u);
  // The limit includes the option name: "--title=" takes 8 of the 639 characters, which leaves 631
  // of the title.
  EXPECT_EQ(a[2], ("--title=" + long_title).substr(0, 639));
  // "--file-filter=" takes 14 of the 767 characters, so 753 of the label remain and the patterns
  // behind it are cut off completely.
  EXPECT_EQ(a[3], ("--file-filter=" + long_label).substr(0, 767));
}

// kdialog takes the title as an argument of its own, wants a starting folder, here ".", and has
// the patterns before the label, the reverse of zenity.
TEST(launcher_picker, kdialog_argument_vectors) {
  FakePickers fakes({"kdialog"});
  ScopedEnv cancel("FAKE_KDIALOG_EXIT", "1");
  char out[512];
  const char* pats[] = {"*.sfc", "*.smc"};
  EXPECT_EQ(launcher_try_pick_file("Open", pats, 2, "SNES ROM", out, sizeof out), 0);
  EXPECT_EQ(fakes.argv("kdialog"), (std::vector<std::string>{"kdialog", "--getopenfilename", ".",
                                                             "*.sfc *.smc | SNES ROM", "--title", "Open"}));
  EXPECT_EQ(launcher_try_pick_save_file(nullptr, pats, 2, nullptr, out, sizeof out), 0);
  EXPECT_EQ(fakes.argv("kdialog"), (std::vector<std::string>{"kdialog", "--getsavefilename", ".", "*.sfc *.smc",
                                                             "--title", "Save file"}));
  const std::string long_title(1000, 'k');
  EXPECT_EQ(launcher_try_pick_folder(long_title.c_str(), out, sizeof out), 0);
  // Here the title stands alone in its argument, so the cut at 511 characters applies to the title
  // itself.
  EXPECT_EQ(fakes.argv("kdialog"), (std::vector<std::string>{"kdialog", "--getexistingdirectory", ".", "--title",
                                                             long_title.substr(0, 511)}));
}

TEST(launcher_picker, pattern_list_keeps_what_fits_255_characters) {
  FakePickers fakes({"zenity"});
  ScopedEnv cancel("FAKE_ZENITY_EXIT", "1");
  std::vector<std::string> texts;
  // Each pattern is 40 characters long. Six of them with five spaces make 245; a seventh would
  // bring it to 286, over the limit of 255. It is left out whole, as half a pattern would match
  // other files.
  for (int i = 0; i < 10; i++) texts.push_back("*." + std::string(38, static_cast<char>('a' + i)));
  std::vector<const char*> pats;
  for (const std::string& t : texts) pats.push_back(t.c_str());
  char out[512];
  EXPECT_EQ(launcher_try_pick_file("t", pats.data(), 10, nullptr, out, sizeof out), 0);
  std::string want = "--file-filter=";
  for (int i = 0; i < 6; i++) want += (i ? " " : "") + texts[i];
  EXPECT_EQ(fakes.argv("zenity").at(3), want);
}

// KDE, Plasma and LXQt sessions prefer kdialog, others zenity. XDG_CURRENT_DESKTOP decides when
// the session name is empty, and a preferred program that is not installed gives way to the other.
TEST(launcher_picker, desktop_preference) {
  const struct {
    const char* session;
    const char* current;
    std::initializer_list<const char*> installed;
    const char* first;
  } cases[] = {
      {"ubuntu:GNOME", nullptr, {"zenity", "kdialog"}, "zenity"},
      {"KDE", nullptr, {"zenity", "kdialog"}, "kdialog"},
      {"plasmawayland", nullptr, {"zenity", "kdialog"}, "kdialog"},
      {"", "lxqt", {"zenity", "kdialog"}, "kdialog"},
      {nullptr, nullptr, {"zenity", "kdialog"}, "zenity"},
      {"GNOME", nullptr, {"kdialog"}, "kdialog"},  // only kdialog: it runs under any desktop
      {"KDE", nullptr, {"zenity"}, "zenity"},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so the order file holds this one call.
    FakePickers fakes(c.installed);
    ScopedEnv s("XDG_SESSION_DESKTOP", c.session);
    ScopedEnv d("XDG_CURRENT_DESKTOP", c.current);
    ScopedEnv z("FAKE_ZENITY_EXIT", "1");
    ScopedEnv k("FAKE_KDIALOG_EXIT", "1");
    char out[64];
    EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out, sizeof out), 0);
    // A single line also shows that cancelling is a final answer: the second dialog must not open
    // after the user closed the first.
    EXPECT_EQ(fakes.order(), std::string(c.first) + "\n") << (c.session ? c.session : "-");
  }
  // An unusable first choice hands over to the next.
  FakePickers fakes({"zenity", "kdialog"});
  ScopedEnv s("XDG_SESSION_DESKTOP", "KDE");
  // Exit 2 is a failure and not a cancel, so kdialog is tried first and zenity then supplies the
  // path.
  ScopedEnv k("FAKE_KDIALOG_EXIT", "2");
  ScopedEnv z("FAKE_ZENITY_OUT", "/roms/a.sfc\n");
  Pick p = pick_open(nullptr, {}, nullptr);
  EXPECT_EQ(p.result, 1);
  EXPECT_EQ(p.path, "/roms/a.sfc");
  EXPECT_EQ(fakes.order(), "kdialog\nzenity\n");
  EXPECT_EQ(launcher_native_file_picker_available(), 1);
}

TEST(launcher_picker, no_picker_installed) {
  FakePickers fakes({});
  // Filled beforehand to show that a failed call empties the buffer and does not leave an old path
  // in it.
  char out[64] = "old";
  EXPECT_EQ(launcher_native_file_picker_available(), 0);
  EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, out, sizeof out), -1);
  EXPECT_STREQ(out, "");
  // The functions without "try" in their name answer 0 here, where the try versions give -1.
  EXPECT_EQ(launcher_pick_rom(out, sizeof out), 0);
  // A null buffer or a capacity of 0 leaves no room even for the end of the text, so the call
  // fails.
  EXPECT_EQ(launcher_try_pick_file(nullptr, nullptr, 0, nullptr, nullptr, 64), -1);
  EXPECT_EQ(launcher_try_pick_folder(nullptr, out, 0), -1);
  EXPECT_EQ(launcher_pick_folder(nullptr, nullptr, 64), 0);
  ScopedEnv no_path("PATH", nullptr);
  // With PATH unset no default folders are searched, so not even the shell is found.
  EXPECT_EQ(linux_have_cmd("sh"), 0);
}

TEST(launcher_picker, outcomes_by_exit_status) {
  FakePickers fakes({"zenity"});
  const char* kTail = "; falling back to the built-in browser";
  {
    // Just the first line counts, its carriage return is removed, and the space inside the name is
    // kept.
    ScopedEnv o("FAKE_ZENITY_OUT", "/roms/Game One.sfc\r\nsecond line\n");
    Pick p = pick_open(nullptr, {}, nullptr);
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.path, "/roms/Game One.sfc");
    EXPECT_EQ(p.err, "");
  }
  {
    ScopedEnv e("FAKE_ZENITY_EXIT", "1");
    Pick p = pick_open(nullptr, {}, nullptr);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.path, "");
  }
  {
    Pick p = pick_open(nullptr, {}, nullptr);  // exit 0, nothing printed
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.err, std::string("[launcher] file picker: zenity exited 0 without printing a path") + kTail + "\n");
  }
  {
    // A line end alone is an empty path, so this is handled like printing nothing, although the
    // exit status is 0.
    ScopedEnv o("FAKE_ZENITY_OUT", "\n");
    EXPECT_EQ(pick_open(nullptr, {}, nullptr).result, -1);
  }
  {
    ScopedEnv e("FAKE_ZENITY_EXIT", "2");
    // The dialog's own message is added to the log line with its trailing blanks and tab removed.
    ScopedEnv m("FAKE_ZENITY_ERR", "cannot open display \t ");
    Pick p = pick_open(nullptr, {}, nullptr);
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.err, std::string("[launcher] file picker: zenity exited 2") + kTail +
                         " \xE2\x80\x94 cannot open display\n");
  }
  {
    ScopedEnv k("FAKE_ZENITY_SIGNAL", "1");
    Pick p = pick_open(nullptr, {}, nullptr);
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.err, std::string("[launcher] file picker: zenity was killed by signal 9") + kTail + "\n");
  }
  {
    // A megabyte on standard error while the path waits on standard output.
    ScopedEnv f("FAKE_ZENITY_FLOOD", "1");
    ScopedEnv o("FAKE_ZENITY_OUT", "/roms/flood.sfc\n");
    Pick p = pick_open(nullptr, {}, nullptr);
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.path, "/roms/flood.sfc");
  }
}

TEST(launcher_picker, a_path_longer_than_the_buffer_is_unusable) {
  FakePickers fakes({"zenity"});
  const std::string fits(511, 'f');
  {
    // The slash and 510 letters make 511 characters, which with the terminating zero fill the
    // 512-byte buffer exactly.
    ScopedEnv o("FAKE_ZENITY_OUT", ("/" + fits.substr(1) + "\n").c_str());
    Pick p = pick_open(nullptr, {}, nullptr, 512);
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.path.size(), 511u);
  }
  const std::string long_path = "/" + std::string(599, 'p');
  ScopedEnv o("FAKE_ZENITY_OUT", (long_path + "\n").c_str());
  Pick p = pick_open(nullptr, {}, nullptr, 512);
  EXPECT_EQ(p.result, -1) << "a cut path names another file";
  EXPECT_EQ(p.path, "");
  EXPECT_EQ(p.err,
            "[launcher] file picker: zenity printed a path too long for the 512-byte buffer; falling back to the "
            "built-in browser\n");
  // More than the 4095 bytes kept of the output, without a line end.
  ScopedEnv huge("FAKE_ZENITY_OUT", ("/" + std::string(5000, 'h')).c_str());
  // The buffer of 8192 would hold this path of 5001 characters. It is refused because the output
  // kept from the dialog ends before the line does.
  EXPECT_EQ(pick_open(nullptr, {}, nullptr, 8192).result, -1);
}

TEST(launcher_picker, child_environment_is_cleaned) {
  FakePickers fakes({"zenity"});
  ScopedEnv o("FAKE_ZENITY_OUT", "/x.sfc\n");
  // This process is already loaded, so these library variables matter just to the programs it
  // starts from here on.
  ScopedEnv pre("LD_PRELOAD", "libtessera-not-there.so");
  ScopedEnv qt("QT_PLUGIN_PATH", "/opt/bundle/qt");
  ScopedEnv lib("LD_LIBRARY_PATH", "/opt/bundle/lib");
  ScopedEnv keep("TESSERA_PICKER_KEEP", "yes");
  {
    // With this variable set, the dialog gets its value as LD_LIBRARY_PATH in place of the current
    // one, and the helper variable itself is not passed on.
    ScopedEnv host("RECOMP_HOST_LD_LIBRARY_PATH", "/usr/lib/host");
    ASSERT_EQ(pick_open(nullptr, {}, nullptr).result, 1);
    const std::vector<std::string> env = fakes.env("zenity");
    EXPECT_FALSE(has_entry(env, "LD_PRELOAD="));
    EXPECT_FALSE(has_entry(env, "QT_PLUGIN_PATH="));
    EXPECT_FALSE(has_entry(env, "RECOMP_HOST_LD_LIBRARY_PATH="));
    EXPECT_TRUE(has_entry(env, "TESSERA_PICKER_KEEP=yes"));
    EXPECT_TRUE(has_entry(env, "LD_LIBRARY_PATH=/usr/lib/host"));
    // Looks for the old folder separately, because the check above would also pass if both entries
    // were present.
    EXPECT_FALSE(has_entry(env, "LD_LIBRARY_PATH=/opt"));
  }
  ASSERT_EQ(pick_open(nullptr, {}, nullptr).result, 1);
  // The host value went out of scope with the block, so LD_LIBRARY_PATH must now be missing
  // altogether and not fall back to the bundle's.
  EXPECT_FALSE(has_entry(fakes.env("zenity"), "LD_LIBRARY_PATH="));
}

// The hook is a plain function without a context pointer, so what it records has to be global.
std::vector<std::string> g_boxes;
void record_box(const char* title, const char* text) { g_boxes.push_back(std::string(title) + "|" + text); }

TEST(launcher_picker, glob_patterns) {
  // The whole name must match, from its first to its last character, and case does not matter. In
  // "save*.srm" the star may stand for nothing, which accepts "save.srm", but "save.srm.bak" goes
  // on after the pattern's end.
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.cleared.*", "save.srm.cleared.1", true},
      {"*.cleared.*", "save.srm.cleared.", true},
      {"*.cleared.*", "save.srm.cleared", false},
      {"*.cleared.*", "a.cleared.b.cleared.c", true},  // the first ".cleared." does not decide
      {"*.CLEARED.*", "Save.Srm.Cleared.2", true},
      {"save*.srm", "save.srm", true},
      {"save*.srm", "save.srm.bak", false},
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b*", "xxbxxaxx", false},
      {"a?c", "abc", false},  // only "*" stands for anything
      {"a?c", "a?c", true},
      {"**", "", true},
      {"x*", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(launcher_pattern_glob(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(launcher_picker, pattern_check_after_an_open_dialog) {
  FakePickers fakes({"zenity"});
  // Messages are recorded from here on and no real box opens.
  launcher_picker_set_message_box_hook(record_box);
  const std::string wrong =
      "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for PlayStation "
      "discs, select the .cue sheet).";
  // Extensions are compared without regard to case. Both "*" and "*.*" accept a name without a
  // dot, while "*." and a pattern without a star accept nothing.
  const struct {
    const char* path;
    std::vector<const char*> patterns;
    int result;
  } cases[] = {
      {"/roms/Game.SFC", {"*.sfc", "*.smc"}, 1},
      {"/roms/game.smc", {"*.sfc", "*.smc"}, 1},
      {"/roms/game.zip", {"*.sfc", "*.smc"}, 0},
      {"/roms.d/game", {"*.sfc"}, 0},       // the folder's dot does not count
      {"/roms.d/game", {"*.*"}, 1},
      {"/roms.d/game", {"*"}, 1},
      {"/roms/game.zip", {"*"}, 1},
      {"/roms/game.sfc", {"game.sfc"}, 0},  // only "*" patterns accept
      {"/roms/game.", {"*."}, 0},
      // A "*" further in stands for any run, as the dialogs read it.
      {"/saves/save.srm.Cleared.12", {"*.srm", "*.cleared", "*.cleared.*"}, 1},
      {"/saves/save.srm.cleared", {"*.srm", "*.cleared", "*.cleared.*"}, 1},
      {"/saves/save.srm.clearedx", {"*.srm", "*.cleared.*"}, 0},
      {"/saves/save1.sav", {"*.srm", "*.cleared.*"}, 0},
  };
  for (const auto& c : cases) {
    g_boxes.clear();
    ScopedEnv o("FAKE_ZENITY_OUT", c.path);
    Pick p = pick_open("Choose ROM", c.patterns, nullptr);
    // A refused file gives 0, the same as a cancel, and not -1, so no other browser opens after
    // the message.
    EXPECT_EQ(p.result, c.result) << c.path;
    EXPECT_EQ(p.path, c.result ? c.path : "") << c.path;
    if (c.result == 0) {
      ASSERT_EQ(g_boxes.size(), 1u) << c.path;
      // The box carries the title that was given to the dialog.
      EXPECT_EQ(g_boxes[0], "Choose ROM|" + wrong);
    } else {
      EXPECT_TRUE(g_boxes.empty()) << c.path;
    }
  }
  // Save and folder dialogs take what was chosen.
  g_boxes.clear();
  // The name does not match the "*.sfc" passed below. In a save dialog that is accepted without a
  // message.
  ScopedEnv o("FAKE_ZENITY_OUT", "/saves/x.zip");
  const char* pats[] = {"*.sfc"};
  char out[512];
  EXPECT_EQ(launcher_try_pick_save_file(nullptr, pats, 1, nullptr, out, sizeof out), 1);
  EXPECT_TRUE(g_boxes.empty());
  launcher_picker_set_message_box_hook(nullptr);
}

// Runs the self-test in a child, because it redirects standard output and changes the environment.
// ran becomes 1 if the self-test did its work, 0 if it was switched off, and -1 for any other end,
// such as status 9 when the redirection failed.
std::string selftest_output(const char* value, int* ran) {
  tessera_test::TempDir dir;
  const std::string out = dir.file("stdout");
  auto r = tessera_test::run_child([&] {
    if (value)
      setenv("GANTRY_PICKER_SELFTEST", value, 1);
    else
      unsetenv("GANTRY_PICKER_SELFTEST");
    std::fflush(stdout);
    if (!std::freopen(out.c_str(), "w", stdout)) _exit(9);
    // _exit does not flush stdio, so the text reaches the file only if the self-test flushes its
    // output itself.
    _exit(launcher_file_picker_selftest() ? 10 : 11);
  });
  *ran = r.exited_with(10) ? 1 : r.exited_with(11) ? 0 : -1;
  return tessera_test::read_text(out);
}

TEST(launcher_picker, self_test) {
  int ran = -1;
  {
    FakePickers none({});
    // The result of -1 is what turns the last line to "yes": nothing native answered, so the
    // built-in browser would be used.
    EXPECT_EQ(selftest_output("1", &ran),
              "[picker-selftest] native_available=0\n[picker-selftest] result=-1 path=[]\n"
              "[picker-selftest] builtin_fallback=yes\n");
    EXPECT_EQ(ran, 1);
    // An empty value, "0" and "false" switch the self-test off just like an unset variable, and
    // then nothing is printed. Another text such as "yes" switches it on.
    for (const char* off : {"", "0", "false"}) {
      EXPECT_EQ(selftest_output(off, &ran), "");
      EXPECT_EQ(ran, 0) << off;
    }
    EXPECT_EQ(selftest_output(nullptr, &ran), "");
    EXPECT_EQ(ran, 0);
  }
  FakePickers fakes({"zenity"});
  ScopedEnv o("FAKE_ZENITY_OUT", "/roms/picked.sfc\n");
  EXPECT_EQ(selftest_output("yes", &ran),
            "[picker-selftest] native_available=1\n[picker-selftest] result=1 path=[/roms/picked.sfc]\n"
            "[picker-selftest] builtin_fallback=no\n");
  // Shows that the self-test opened the dialog for real: the fake recorded the title it was given.
  EXPECT_EQ(fakes.argv("zenity").at(2), "--title=Select game file");
}

}  // namespace
