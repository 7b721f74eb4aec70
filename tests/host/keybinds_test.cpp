#include "host/keybinds.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "support/interrupted_write.h"
#include "support/test_support.h"

using tessera_test::slurp_file;

namespace {

void spit(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

const char kHeader[] =
    "# SNES Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";

const char kDefaultSection[] =
    "a       = X\n"
    "b       = Z\n"
    "x       = S\n"
    "y       = A\n"
    "l       = C\n"
    "r       = V\n"
    "start   = Return\n"
    "select  = Right Shift\n"
    "up      = Up\n"
    "down    = Down\n"
    "left    = Left\n"
    "right   = Right\n"
    "\n";

struct keybinds : ::testing::Test {
  tessera_test::TempDir dir;
  std::string exe() const { return dir.file("tessera"); }
  std::string ini() const { return dir.file("keybinds.ini"); }
  void SetUp() override { unsetenv("APPIMAGE"); }
};

}  // namespace

TEST_F(keybinds, missing_file_gets_the_default_text_byte_for_byte) {
  EXPECT_EQ(std::strlen(kHeader), 497u);
  keybinds_init(exe().c_str());
  std::string want = std::string(kHeader) + "[player1]\n" + kDefaultSection + "[player2]\n" + kDefaultSection;
  EXPECT_EQ(slurp_file(ini()), want);
  // It reads back to the same table, and saving writes the same bytes.
  keybinds_set_button(1, 0, 4);
  keybinds_init(exe().c_str());
  EXPECT_EQ(keybinds_get_button(1, 0), 27);
  keybinds_save();
  EXPECT_EQ(slurp_file(ini()), want);
}

// A keybinds.ini that is no regular file is neither read nor replaced: the
// default keys, and a line that says why. Run in a child: a FIFO once held
// the start in its open, a link to /dev/zero in a read without end.
TEST_F(keybinds, a_file_that_is_no_regular_file_is_refused_and_kept) {
  for (const tessera_test::NoRegularFile& c : tessera_test::kNoRegularFiles) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.make(ini().c_str()), 0);
    struct stat before;
    ASSERT_EQ(lstat(ini().c_str(), &before), 0);
    tessera_test::ChildResult r = tessera_test::run_child(
        [&] {
          keybinds_init(exe().c_str());
          fprintf(stderr, "a=%d\n", keybinds_get_button(1, 0));
        },
        120);
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.err, "[Keybinds] " + ini() + " cannot be read (it is not a regular file); using the default keys\na=27\n");
    struct stat after;
    ASSERT_EQ(lstat(ini().c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    unlink(ini().c_str());
  }
}

// A keybinds.ini that is not there and cannot be made is said not to be
// made, with the reason, and the game plays with the default keys; nothing
// is said to be "left as it is", as nothing was there. Its folder is held by
// another program, or this user may not write into it (nor into the working
// folder the start falls back to).
TEST_F(keybinds, a_file_that_cannot_be_made_is_said_not_made) {
  const struct Case {
    const char* name;
    bool held;  // else the folders cannot be written to
    std::string said;
  } cases[] = {
      {"held by another program", true,
       "[Keybinds] " + ini() + " is not made: cannot write " + ini() + ": another program holds the folder " +
           dir.path + " (another copy of this program in the middle of a write, or stopped in one?); using the default keys\n"},
      {"a folder this user cannot write to", false,
       "[Keybinds] keybinds.ini is not made: cannot create keybinds.ini: its folder " + dir.path +
           " cannot be written to (Permission denied); using the default keys\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Another program's lock: a descriptor of the folder the child's own
    // locks know nothing of.
    const int holder = c.held ? open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (c.held) {
      ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    } else {
      ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
    }
    tessera_test::ChildResult r = tessera_test::run_child([&] {
      if (chdir(dir.path.c_str()) != 0) _exit(2);
      // Root may write any folder: another user may not write this one.
      if (!c.held && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
      keybinds_init(exe().c_str());
      fprintf(stderr, "a=%d\n", keybinds_get_button(1, 0));
    });
    if (holder >= 0) close(holder);
    chmod(dir.path.c_str(), 0700);
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(r.exited_with(0)) << r.err;
    EXPECT_EQ(r.err, c.said + "a=27\n");
    EXPECT_NE(access(ini().c_str(), F_OK), 0) << "made";
  }
}

TEST_F(keybinds, parse_cases) {
  struct Case {
    const char* what;
    const char* text;
    int player, button;
    int32_t want;
  };
  const Case cases[] = {
      {"alias under player2", "[player2]\nA = lctrl\n", 2, 0, 224},
      {"player1 untouched by player2", "[player2]\nA = lctrl\n", 1, 0, 27},
      {"section names are case-sensitive", "[Player1]\na = Q\n", 1, 0, 27},
      {"keys before any section", "a = Q\n[player1]\n", 1, 0, 27},
      {"unknown section", "[player9]\na = Q\n", 1, 0, 27},
      {"SDL name, any case", "[player1]\nstart = return\n", 1, 6, 40},
      {"key names any case, spaces trimmed", "[player1]\n   SeLeCt   =   Tab   \n", 1, 7, 43},
      {"an empty value unbinds", "[player1]\nleft =\n", 1, 10, 0},
      {"None unbinds", "[player1]\nup = None\n", 1, 8, 0},
      {"an unknown name keeps the key", "[player1]\nup = NoSuchKey\n", 1, 8, 82},
      {"esc alias", "[player1]\nl = esc\n", 1, 4, 41},
      {"rshift alias", "[player1]\nr = RSHIFT\n", 1, 5, 229},
      {"comments and lines without '='", "[player1]\n# a = Q\n; a = Q\na Q\n", 1, 0, 27},
      {"player3 section", "[player3]\nb = K\n", 3, 1, 14},
      {"unnamed players start unbound", "", 4, 1, 0},
      {"section name ends at ']'", "[player1] trailing\nx = F1\n", 1, 2, 58},
  };
  for (const Case& c : cases) {
    spit(ini(), c.text);
    keybinds_init(exe().c_str());
    EXPECT_EQ(keybinds_get_button(c.player, c.button), c.want) << c.what;
  }
  // A player5 section with every key "None" is written back as a section.
  spit(ini(), "[player5]\na = None\n");
  keybinds_init(exe().c_str());
  keybinds_save();
  std::string text = slurp_file(ini());
  EXPECT_NE(text.find("[player5]\na       = None\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("[player6]"), std::string::npos);
  // A bound unnamed player is written too.
  keybinds_set_button(7, 3, 30);
  keybinds_save();
  EXPECT_NE(slurp_file(ini()).find("[player7]\na       = None\nb       = None\nx       = None\ny       = 1\n"),
            std::string::npos);
}

// A line that is not "key = value" is named by file and line, as config.ini's
// reader names its own; the lines around it still bind, and the tail of a
// comment longer than the line buffer is no line of its own.
TEST_F(keybinds, a_malformed_line_is_reported_with_its_file_and_line) {
  spit(ini(), "[player1]\na = Q\nb K\n# " + std::string(300, 'x') + "\nx = F1\n\njunk\n");
  testing::internal::CaptureStderr();
  keybinds_init(exe().c_str());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, ini() + ":3: Expecting 'key=value'\n" + ini() + ":7: Expecting 'key=value'\n");
  EXPECT_EQ(keybinds_get_button(1, 0), SDL_SCANCODE_Q);
  EXPECT_EQ(keybinds_get_button(1, 2), SDL_SCANCODE_F1);
  EXPECT_EQ(keybinds_get_button(1, 1), SDL_SCANCODE_Z) << "b keeps its default";
}

// What the reader cannot use is named by file and line, and the button keeps
// its key (an empty value is no mistake: it unbinds); the launcher's extra buttons (l2, r2, l3, r3) are no mistake. A
// byte-order mark is skipped, and a line with NUL bytes (a write cut short by
// a power loss) is named without losing the lines after it.
TEST_F(keybinds, problems_are_named_with_file_and_line) {
  spit(ini(), std::string("\xEF\xBB\xBF[player1]\nleft = Lefft\njump = X\nup =\nl2 = Q\nR3 = None\n") +
                  std::string(512, '\0') + "\nright = D\nstart = Z\nselect = d\n[player2]\nb = X\n");
  testing::internal::CaptureStderr();
  keybinds_init(exe().c_str());
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string f = ini();
  EXPECT_EQ(err, f + ":2: left: Unknown key: 'Lefft'\n" +                              //
                     f + ":3: Unknown button: 'jump'\n" +                               //
                     f + ":7: Ignoring a line with NUL bytes\n" +                       //
                     f + ":9: start: Duplicate key: 'Z' is also bound to b\n" +         // b's default
                     f + ":10: select: Duplicate key: 'D' is also bound to right\n" +   //
                     f + ":12: b: Duplicate key: 'X' is also bound to a\n");
  EXPECT_EQ(keybinds_get_button(1, 10), SDL_SCANCODE_LEFT);  // kept
  EXPECT_EQ(keybinds_get_button(1, 8), 0);                   // "up =" unbinds, without a word
  EXPECT_EQ(keybinds_get_button(1, 11), SDL_SCANCODE_D);     // read after the NUL bytes
  EXPECT_EQ(keybinds_get_button(1, 6), SDL_SCANCODE_Z);      // both still bound
  EXPECT_EQ(keybinds_get_button(2, 1), SDL_SCANCODE_X);
  EXPECT_EQ(keybinds_get_button(2, 0), SDL_SCANCODE_X);
}

TEST_F(keybinds, pad_words_in_both_orders) {
  keybinds_init(exe().c_str());
  bool keys[SDL_SCANCODE_COUNT] = {};
  EXPECT_EQ(keybinds_read_player_runner(nullptr, 1), 0);
  EXPECT_EQ(keybinds_read_player(nullptr, 1), 0);
  keys[SDL_SCANCODE_UP] = true;
  EXPECT_EQ(keybinds_read_player_runner(keys, 1), 0x0010);
  EXPECT_EQ(keybinds_read_player_runner(keys, 2), 0x0010);
  EXPECT_EQ(keybinds_read_player_runner(keys, 3), 0);
  keys[SDL_SCANCODE_UP] = false;
  // button index -> (serial bit, register bit)
  const int serial[12] = {8, 0, 9, 1, 10, 11, 3, 2, 4, 5, 6, 7};
  const int reg[12] = {3, 11, 2, 10, 1, 0, 8, 9, 7, 6, 5, 4};
  for (int b = 0; b < 12; b++) {
    int32_t sc = keybinds_get_button(1, b);
    keys[sc] = true;
    EXPECT_EQ(keybinds_read_player_runner(keys, 1), 1 << serial[b]) << keybinds_button_name(b);
    EXPECT_EQ(keybinds_read_player(keys, 1), 1 << reg[b]) << keybinds_button_name(b);
    EXPECT_EQ(keybinds_read_player_runner(keys, 0), 1 << serial[b]) << "player 0 reads player 1";
    keys[sc] = false;
  }
  // Table access and its edges.
  EXPECT_EQ(keybinds_button_count(), 12);
  EXPECT_STREQ(keybinds_button_name(7), "select");
  EXPECT_STREQ(keybinds_button_name(12), "?");
  EXPECT_EQ(keybinds_get_button(0, 0), 27);
  EXPECT_EQ(keybinds_get_button(1, 12), 0);
  keybinds_set_button(9, 0, 5);
  EXPECT_EQ(keybinds_get()[0][0], 5);
  keybinds_set_button(1, 12, 6);
  keybinds_reset_player(1);
  EXPECT_EQ(keybinds_get_button(1, 0), 27);
  keybinds_set_button(1, 0, 100000);  // out of SDL's range: never reads as pressed
  EXPECT_EQ(keybinds_read_player_runner(keys, 1), 0);
}

TEST_F(keybinds, file_beside_the_appimage) {
  std::string app_dir = dir.file("app");
  ASSERT_EQ(mkdir(app_dir.c_str(), 0755), 0);
  setenv("APPIMAGE", (app_dir + "/Tessera.AppImage").c_str(), 1);
  keybinds_init(exe().c_str());
  unsetenv("APPIMAGE");
  EXPECT_FALSE(slurp_file(app_dir + "/keybinds.ini").empty());
  EXPECT_TRUE(slurp_file(ini()).empty());
}

TEST_F(keybinds, save_is_atomic) {
  keybinds_init(exe().c_str());
  keybinds_set_button(1, 0, 4);
  tessera_test::expect_crash_safe_replace(ini(), "[player1]\na = Q\n", 64, [] { keybinds_save(); });
}

// When the executable's folder cannot be written the host works in the
// current directory, and the launcher rewrites the working directory's file;
// the runtime must use that one too, or rebinding silently does nothing.
TEST_F(keybinds, read_only_program_folder_uses_the_working_directory) {
  std::string prog = dir.file("prog"), work = dir.file("work");
  ASSERT_EQ(mkdir(prog.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(work.c_str(), 0777), 0);
  chmod(work.c_str(), 0777);
  chmod(dir.path.c_str(), 0755);  // the fallback's other user must reach both folders
  pid_t pid = fork();
  if (pid == 0) {
    // A private mount namespace (a user namespace first when not root), then
    // the program folder bound over itself read-only. Where namespaces are
    // not allowed, root drops to another user, for whom the root-owned
    // program folder is not writable.
    bool bound = (geteuid() == 0 || unshare(CLONE_NEWUSER) == 0) && unshare(CLONE_NEWNS) == 0 &&
                 mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                 mount(prog.c_str(), prog.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                 mount(nullptr, prog.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    if (!bound && (geteuid() != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
    if (chdir(work.c_str()) != 0) _exit(3);
    keybinds_init((prog + "/tessera").c_str());
    keybinds_set_button(1, 0, 4);
    keybinds_save();
    keybinds_init((prog + "/tessera").c_str());
    _exit(keybinds_get_button(1, 0) == 4 ? 0 : 4);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "neither a read-only bind nor another user is available";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(slurp_file(work + "/keybinds.ini").find("a       = A\n"), std::string::npos);
  EXPECT_TRUE(slurp_file(prog + "/keybinds.ini").empty());
}

// A keybinds.ini the user made read-only is not rewritten by a save: bytes
// and mode stay, and standard error says why. The mode's write bit counts, so
// this holds in a run as root too.
TEST_F(keybinds, a_read_only_file_is_not_rewritten) {
  const std::string held = "[player1]\na = Q\n";
  spit(ini(), held);
  ASSERT_EQ(chmod(ini().c_str(), 0444), 0);
  testing::internal::CaptureStdout();
  keybinds_init(exe().c_str());
  testing::internal::GetCapturedStdout();
  keybinds_set_button(1, 1, 4);
  testing::internal::CaptureStderr();
  keybinds_save();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[Keybinds] " + ini() + " is left as it is: " + ini() + " is read-only\n");
  EXPECT_EQ(slurp_file(ini()), held);
  struct stat st;
  ASSERT_EQ(stat(ini().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}
