/*
 * Checks path resolution and the helpers that locate the executable. A non-empty APPIMAGE stands
 * in for the running binary's path, so each block sets it through a scoped object before calling
 * them. A result of 1 means the whole text fits the caller's buffer, and 0 means refusal.
 */
#include "util/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Sets APPIMAGE for the scope of one check (null: unset).
struct AppImage {
  explicit AppImage(const char* value) {
    if (value) setenv("APPIMAGE", value, 1); else unsetenv("APPIMAGE");
  }
  // Unsets the variable instead of restoring an earlier value, so these scopes must not nest.
  ~AppImage() { unsetenv("APPIMAGE"); }
};

}  // namespace

TEST(paths, absolute_paths_never_cut) {
  char out[kPathBufferSize];
  char cwd[kPathBufferSize];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  EXPECT_EQ(tessera_abspath("/a/b.sfc", out, sizeof(out)), 1);
  EXPECT_STREQ(out, "/a/b.sfc");
  EXPECT_EQ(tessera_abspath("b.sfc", out, sizeof(out)), 1);
  EXPECT_EQ(std::string(out), std::string(cwd) + "/b.sfc");
  EXPECT_EQ(tessera_abspath("", out, sizeof(out)), 0);
  EXPECT_EQ(tessera_abspath(nullptr, out, sizeof(out)), 0);
  EXPECT_EQ(tessera_abspath("x", out, 0), 0);
  // Too long for the buffer: refused, not shortened.
  std::string long_rel(kPathBufferSize - 2, 'r');
  out[0] = 0;
  // The relative name alone would fit with its terminator; the working directory put in front
  // makes it too long.
  EXPECT_EQ(tessera_abspath(long_rel.c_str(), out, sizeof(out)), 0);
  std::string long_abs = "/" + std::string(kPathBufferSize, 'a');
  EXPECT_EQ(tessera_abspath(long_abs.c_str(), out, sizeof(out)), 0);
  char small[8];
  // Eight characters need nine bytes with the terminator, while the seven below fill the buffer
  // exactly.
  EXPECT_EQ(tessera_abspath("/1234567", small, sizeof(small)), 0);
  EXPECT_EQ(tessera_abspath("/123456", small, sizeof(small)), 1);
}

TEST(paths, executable_path_name_and_folder) {
  char out[kPathBufferSize];
  {
    AppImage none(nullptr);
    ASSERT_EQ(tessera_exe_path(out, sizeof(out)), 1);
    EXPECT_NE(std::string(out).find("test_util_paths"), std::string::npos) << out;
    ASSERT_EQ(tessera_exe_basename(out, sizeof(out)), 1);
    // The running test binary must keep this name for the check to hold.
    EXPECT_STREQ(out, "test_util_paths");
  }
  struct Row {
    const char* appimage;
    const char* base;  // null: refused
    const char* dir;
  };
  // The .exe ending is dropped in either case unless it is the whole name, and both slash kinds
  // end the folder.
  const Row rows[] = {
      {"/opt/apps/Game.AppImage", "Game.AppImage", "/opt/apps/"},
      {"/opt/apps/GAME.EXE", "GAME", "/opt/apps/"},
      {"C:\\games\\game.exe", "game", "C:\\games\\"},
      {"/opt/apps/.exe", ".exe", "/opt/apps/"},
      {"/opt/apps/", nullptr, "/opt/apps/"},
      {"Game.AppImage", "Game.AppImage", "./"},
  };
  for (const Row& r : rows) {
    AppImage image(r.appimage);
    ASSERT_EQ(tessera_exe_path(out, sizeof(out)), 1);
    EXPECT_STREQ(out, r.appimage);
    EXPECT_EQ(tessera_exe_basename(out, sizeof(out)), r.base ? 1 : 0) << r.appimage;
    if (r.base) {
      EXPECT_STREQ(out, r.base);
    }
    // Takes no size, so the buffer passed here has the full kPathBufferSize.
    get_exe_dir(out);
    EXPECT_STREQ(out, r.dir) << r.appimage;
  }
  {
    AppImage image("/opt/apps/Game.AppImage");
    ASSERT_EQ(tessera_exe_dir_path("mods/preloaded", out, sizeof(out)), 1);
    EXPECT_STREQ(out, "/opt/apps/mods/preloaded");
    char small[16];
    EXPECT_EQ(tessera_exe_dir_path("mods/preloaded", small, sizeof(small)), 0);
    // The 13-character name would fit the 16-byte array; the size argument of 4 causes the
    // refusal.
    EXPECT_EQ(tessera_exe_basename(small, 4), 0);
  }
  {
    AppImage image("Game.AppImage");  // no folder known
    // Unlike get_exe_dir, which gives "./" for this same value, the join refuses.
    EXPECT_EQ(tessera_exe_dir_path("mods", out, sizeof(out)), 0);
  }
  {
    std::string long_image = "/" + std::string(kPathBufferSize, 'i');
    AppImage image(long_image.c_str());
    EXPECT_EQ(tessera_exe_path(out, sizeof(out)), 0);
    get_exe_dir(out);
    // An executable path too long to fetch also falls back to "./".
    EXPECT_STREQ(out, "./");
  }
  {
    AppImage empty("");  // empty counts as unset
    ASSERT_EQ(tessera_exe_path(out, sizeof(out)), 1);
    EXPECT_NE(std::string(out).find("test_util_paths"), std::string::npos);
  }
}
