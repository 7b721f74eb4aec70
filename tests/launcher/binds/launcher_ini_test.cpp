/*
 * Runs launcher_ini_kv_write against real files in temporary folders: each test prepares a
 * config.ini, writes one key and compares what lies on disk afterwards. A table covers how
 * sections and keys are matched and where a new line lands. The other tests cover what must not
 * change at all (a read-only file, one holding a NUL byte, a folder in the file's place) and a
 * write that is interrupted. Each test makes its own TempDir, so no file passes from one to the
 * next.
 */
#include "launcher/binds/launcher_ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/interrupted_write.h"
#include "support/test_support.h"

namespace {

// One row of the table. after is compared with the whole file, so a row also pins the lines the
// write must leave alone, such as the second #Msu1Dir under [Other].
struct IniCase {
  const char* name;
  const char* before;  // null: no file
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

// Each case: a file, one write, the whole file afterwards.
const IniCase kCases[] = {
    {"new key after the last key line, blank separator kept",
     "[KeyMap]\nUp = W\n\n[GamepadMap]\nControls = x\n", "keymap", "Down", "S",
     "[KeyMap]\nUp = W\nDown = S\n\n[GamepadMap]\nControls = x\n"},
    {"a longer key is not the key", "[GamepadMap]\nControlsP2 = b\n", "GamepadMap", "Controls", "a",
     "[GamepadMap]\nControlsP2 = b\nControls = a\n"},
    {"indented line with tabs and a comment is replaced whole", "[Graphics]\n  \tvsync\t=\t1 # old\n", "Graphics",
     "VSync", "adaptive", "[Graphics]\nVSync = adaptive\n"},
    {"a commented key comes back in place", "[Sound]\nVolume = 5\n#  Msu1Dir = old\nX = 1\n[Other]\n#Msu1Dir = y\n",
     "Sound", "Msu1Dir", "msu", "[Sound]\nVolume = 5\nMsu1Dir = msu\nX = 1\n[Other]\n#Msu1Dir = y\n"},
    {"two hashes do not revive", "[S]\n##K = 1\n", "S", "K", "2", "[S]\n##K = 1\nK = 2\n"},
    {"a semicolon line is not a comment and not a match", "[S]\n;K = 1\n", "S", "K", "2", "[S]\n;K = 1\nK = 2\n"},
    {"missing section after one empty line", "[A]\nk = 1", "B", "k", "2", "[A]\nk = 1\n\n[B]\nk = 2\n"},
    {"no second empty line", "[A]\nk = 1\n\n", "B", "k", "2", "[A]\nk = 1\n\n[B]\nk = 2\n"},
    {"missing file", nullptr, "General", "SkipLauncher", "1", "[General]\nSkipLauncher = 1\n"},
    {"CRLF becomes LF", "[A]\r\nk = 1\r\nj = 2\r\n", "A", "k", "3", "[A]\nk = 3\nj = 2\n"},
    {"null value", "", "A", "k", nullptr, "[A]\nk = \n"},
    {"only the first of two same headers", "[A]\nx = 1\n[B]\n[A]\nk = 1\n", "A", "k", "2",
     "[A]\nx = 1\nk = 2\n[B]\n[A]\nk = 1\n"},
    {"empty section takes the key right after its header", "[A]\n\n\n[B]\n", "A", "k", "1", "[A]\nk = 1\n\n\n[B]\n"},
    {"blanks inside brackets are part of the name", "[ A ]\nk = 1\n", "A", "k", "2", "[ A ]\nk = 1\n\n[A]\nk = 2\n"},
};

TEST(launcher_ini, edit_table) {
  for (const IniCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per row; otherwise the "missing file" row would find the config.ini of the
    // row before it.
    tessera_test::TempDir dir;
    std::string path = dir.file("config.ini");
    // A null before leaves no file at the path, which is a different case from the empty file of
    // the "null value" row.
    if (c.before) tessera_test::write_text(path, c.before);
    launcher_ini_kv_write(path.c_str(), c.section, c.key, c.value);
    EXPECT_EQ(tessera_test::read_text(path), c.after);
  }
}

// A file the user made read-only is kept, though its folder would let the
// rename replace it, and the launcher says why (the process's first
// complaint, so it is printed: later ones are thinned out). The check goes by
// the mode's write bit as well, so it holds in a run as root (CI's) too.
TEST(launcher_ini, read_only_file_stays_as_it_is) {
  tessera_test::TempDir dir;
  std::string path = dir.file("config.ini");
  tessera_test::write_text(path, "[Graphics]\nWindowScale = 2\n");
  // Asserted, since with the write bit still set the rest would only test an ordinary write.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  testing::internal::CaptureStderr();
  launcher_ini_kv_write(path.c_str(), "Graphics", "WindowScale", "3");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(path + " is left as it is: " + path + " is read-only"), std::string::npos) << err;
  EXPECT_EQ(tessera_test::read_text(path), "[Graphics]\nWindowScale = 2\n");
  // The mode is compared as well as the bytes: a replacement by rename could bring in a new file
  // with other permissions.
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

TEST(launcher_ini, unreadable_file_stays_as_it_is) {
  tessera_test::TempDir dir;
  std::string path = dir.file("config.ini");
  // The length is spelled out because of the NUL: 4 + 6 + 1 + 4 = 15 bytes. Without it the string
  // would end after "k = 1\n" and be plain text.
  std::string binary("[A]\nk = 1\n\0junk", 15);
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(binary.data(), 1, binary.size(), f);
    std::fclose(f);
  }
  launcher_ini_kv_write(path.c_str(), "A", "k", "2");
  EXPECT_EQ(tessera_test::slurp_file(path), binary);
  // A folder in the file's place is no file to rewrite either.
  std::string folder = dir.file("sub");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  launcher_ini_kv_write(folder.c_str(), "A", "k", "2");
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(launcher_ini, interrupted_write_keeps_old_file) {
  tessera_test::TempDir dir;
  std::string path = dir.file("config.ini");
  // The run of hashes brings the old file to 4043 bytes, well above the 1024 passed to the helper.
  std::string old = "# user comment\n[Graphics]\nWindowScale = 2\n" + std::string(4000, '#') + "\n";
  tessera_test::expect_crash_safe_replace(
      path, old, 1024, [&] { launcher_ini_kv_write(path.c_str(), "Graphics", "WindowScale", "3"); });
}

}  // namespace
