// Archive install: archives from independent writers unpack file for file;
// hand-made archives fail with their text in check order and leave nothing
// behind; versions that are no folder name, replacing, and the clean-up of an
// interrupted install.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <set>

#include "mods/mod_archive.h"
#include "mods/mod_archive_util.h"
#include "mods/mod_test_util.h"

using namespace Tessera;
using namespace mods_test;
namespace fs = std::filesystem;

namespace {

class mod_archive : public ModTest {
 protected:
  void SetUp() override {
    ModTest::SetUp();
    mods = dir.file("mods");
    in = dir.file("in");
    fs::create_directories(in);
    ASSERT_EQ(snes_mod_runtime_initialize_c(mods.c_str(), kGame.c_str(), stock_sha().c_str()), 1);
  }
  // A package source folder: manifest, text, binary, an empty file and a
  // sub-folder.
  std::string source(const std::string& id = "demo.pkg", const std::string& version = "1.0.0") {
    const std::string src = dir.file("src-" + id);
    fs::create_directories(src + "/sub/deeper");
    tessera_test::write_text(src + "/manifest.toml", manifest(id, version));
    tessera_test::write_text(src + "/readme.txt", std::string(5000, 'r') + "end\n");
    tessera_test::write_file(src + "/sub/data.bin", tessera_test::pattern(300000, 3));
    tessera_test::write_text(src + "/sub/deeper/empty.txt", "");
    return src;
  }
  bool install_file(const std::string& path, bool replace = false) {
    id.clear();
    version.clear();
    error.clear();
    return install_archive(state(), path, id, version, error, replace);
  }
  // Nothing of a failed install may stay: no staging folder, no change below
  // "packages", nothing new beside the mods folder.
  void expect_nothing_left(const std::map<std::string, std::string>& packages_before) {
    for (auto& e : fs::directory_iterator(mods)) {
      const std::string name = e.path().filename().string();
      EXPECT_NE(name.rfind(".staging-", 0), 0u) << name;
      EXPECT_NE(name.rfind(".aside-", 0), 0u) << name;
    }
    EXPECT_EQ(tree(mods + "/packages"), packages_before);
    std::set<std::string> top;
    for (auto& e : fs::directory_iterator(dir.path)) top.insert(e.path().filename().string());
    for (const std::string& name : top) EXPECT_TRUE(name == "mods" || name == "in" || name.rfind("src-", 0) == 0) << name;
  }
  std::string mods, in, id, version, error;
};

}  // namespace

TEST_F(mod_archive, archives_from_independent_writers_unpack_file_for_file) {
  const std::string src = source();
  struct Writer {
    const char* name;
    std::string cmd;  // run inside the source folder; writes $OUT
  } writers[] = {
      {"zip -0", "zip -q -0 -r \"$OUT\" ."},
      {"zip -9", "zip -q -9 -r \"$OUT\" ."},
      {"zip to a pipe", "zip -q -r - . | cat > \"$OUT\""},
      {"python zipfile", "python3 " + sh(kMaker) + " zipfile . \"$OUT\""},
      {"python zipfile to a pipe", "python3 " + sh(kMaker) + " zipfile . \"$OUT\" stream"},
      {"python zipfile, longest comment", "python3 " + sh(kMaker) + " zipfile . \"$OUT\" comment 65535"},
      {"7z", "7z a -tzip -bd -bso0 \"$OUT\" ./* >/dev/null"},
      {"bsdtar", "bsdtar --format zip -cf \"$OUT\" manifest.toml readme.txt sub"},
  };
  int n = 0;
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    const std::string out = in + "/w" + std::to_string(n++) + ".snesmod";
    must_run("cd " + sh(src) + " && OUT=" + sh(out) + " && " + w.cmd);
    ASSERT_TRUE(install_file(out)) << error;
    EXPECT_EQ(id, "demo.pkg");
    EXPECT_EQ(version, "1.0.0");
    const std::string dest = mods + "/packages/demo.pkg/1.0.0";
    EXPECT_EQ(tree(dest), tree(src));
    fs::remove_all(mods + "/packages/demo.pkg");
  }
  // The streamed zip really has data descriptors: its local sizes are zero.
  const std::vector<uint8_t> piped = file_bytes(in + "/w2.snesmod");
  ASSERT_GT(piped.size(), 30u);
  EXPECT_TRUE(piped[6] & 8);
  EXPECT_EQ(piped[18] | piped[19] | piped[20] | piped[21], 0);
}

TEST_F(mod_archive, refusals_in_check_order_leave_nothing_behind) {
  const std::string src = source();
  must_run("python3 " + sh(kMaker) + " craft " + sh(in) + " " + sh(src + "/manifest.toml"));
  // Something installed already, which no failure may touch.
  must_run("cd " + sh(src) + " && zip -q -r " + sh(in + "/good.snesmod") + " .");
  ASSERT_TRUE(install_file(in + "/good.snesmod")) << error;
  const auto before = tree(mods + "/packages");
  ASSERT_FALSE(before.empty());

  // 256 MiB and one byte: refused by its size before it is read.
  tessera_test::write_text(in + "/big.snesmod", "");
  ASSERT_EQ(truncate((in + "/big.snesmod").c_str(), 268435457), 0);
  tessera_test::write_text(in + "/.snesmod", "");

  struct Case {
    std::string file, error;
    bool prefix = false;
  };
  const std::vector<Case> cases = {
      {"pack.SNESMOD", "SNES mod archives must use the .snesmod extension"},
      {"pack.zip", "SNES mod archives must use the .snesmod extension"},
      {".snesmod", "SNES mod archives must use the .snesmod extension"},
      {"missing.snesmod", "cannot open " + in + "/missing.snesmod"},
      {"big.snesmod", "archive is too large"},
      {"short.snesmod", "not a ZIP archive"},
      {"no_end.snesmod", "ZIP end record is missing"},
      {"end_outside_window.snesmod", "ZIP end record is missing"},
      {"entries_4097.snesmod", "ZIP central directory is invalid"},
      {"entries_65535.snesmod", "ZIP central directory is invalid"},
      {"dir_beyond.snesmod", "ZIP central directory is invalid"},
      {"bad_record.snesmod", "ZIP entry record is invalid"},
      {"encrypted_dir.snesmod", "encrypted ZIP entries are not supported"},
      {"method12.snesmod", "ZIP compression method is not supported"},
      {"name_truncated.snesmod", "ZIP entry name is truncated"},
      {"unsafe0.snesmod", "unsafe ZIP path: /etc/x"},
      {"unsafe1.snesmod", "unsafe ZIP path: /x"},
      {"unsafe2.snesmod", "unsafe ZIP path: Z:x"},
      {"unsafe3.snesmod", "unsafe ZIP path: ../x"},
      {"unsafe4.snesmod", "unsafe ZIP path: a/../../x"},
      {"unsafe5.snesmod", "unsafe ZIP path: "},
      {"unsafe6.snesmod", "unsafe ZIP path: " + std::string(513, 'n')},
      {"unsafe7.snesmod", "unsafe ZIP path: a//"},
      {"above_256m.snesmod", "expanded archive exceeds the size limit"},
      // Exactly 256 MiB declared passes the size check and meets the next one.
      {"exactly_256m.snesmod", "archive has no root manifest.toml"},
      {"empty_end.snesmod", "archive has no root manifest.toml"},
      {"nested_manifest.snesmod", "archive has no root manifest.toml"},
      {"bad_local.snesmod", "ZIP local entry is invalid"},
      {"bad_payload.snesmod", "ZIP entry payload is invalid"},
      {"stored_sizes.snesmod", "stored ZIP entry has inconsistent size"},
      {"bad_deflate.snesmod", "cannot inflate ZIP entry: d.bin"},
      {"bad_crc.snesmod", "ZIP entry checksum failed: manifest.toml"},
      {"file_then_child.snesmod", "cannot create archive parent directory: ", true},
      {"dir_then_file.snesmod", "cannot extract archive entry: a"},
      {"bad_manifest.snesmod", "invalid manifest line 1"},
      {"good.snesmod", "demo.pkg 1.0.0 is already installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    error = "before";
    EXPECT_FALSE(install_file(in + "/" + c.file));
    if (c.prefix) EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    else EXPECT_EQ(error, c.error);
    EXPECT_EQ(id, "");
    expect_nothing_left(before);
  }
}

TEST_F(mod_archive, versions_that_are_no_folder_name_and_the_engine_id) {
  const auto before = tree(mods + "/packages");
  struct Case {
    std::string id, version, error;
    std::string shown = "";  // how the message quotes the version, when not as it is
  } cases[] = {
      {"demo.pkg", "/etc/x", ""}, {"demo.pkg", "../x", ""}, {"demo.pkg", "a/b", ""},
      {"demo.pkg", ".", ""},      {"demo.pkg", "..", ""},   {"demo.pkg", "a\nb", "", "a\\nb"},
      {"demo.pkg", "a\\b", ""},
      {"demo.pkg", "../" + std::string(3000, 'v'), "", "../" + std::string(77, 'v') + "..."},
      {kEngineOwnedId, "1.0.0", "Coverage Capture is an engine-owned mod; it cannot be replaced by a package."},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const std::string src = dir.file("src-v" + std::to_string(n));
    fs::create_directories(src);
    std::string text = manifest(c.id, "V");
    text.replace(text.find("\"V\""), 3, quote_toml(c.version));
    tessera_test::write_text(src + "/manifest.toml", text);
    std::string image;
    ASSERT_TRUE(zip_store_tree(src, image, nullptr));
    const std::string file = in + "/v" + std::to_string(n++) + ".snesmod";
    tessera_test::write_text(file, image);
    EXPECT_FALSE(install_file(file, true));
    EXPECT_EQ(error, c.error.empty() ? "package version cannot be used as a folder name: " +
                                           (c.shown.empty() ? c.version : c.shown)
                                     : c.error);
    expect_nothing_left(before);
    EXPECT_FALSE(fs::exists("/etc/x/manifest.toml"));
    EXPECT_FALSE(fs::exists(mods + "/x"));
    EXPECT_FALSE(fs::exists(mods + "/packages/x"));
  }
  EXPECT_EQ(snes_mod_runtime_initialize_c(mods.c_str(), kGame.c_str(), stock_sha().c_str()), 1) << last_error();
}

TEST_F(mod_archive, accepted_names_and_empty_entries) {
  const std::string src = source();
  const std::string m = tessera_test::read_text(src + "/manifest.toml");
  // a\b.txt unpacks as a/b.txt, sub/ is a folder, an empty stored entry is an
  // empty file, and a/../c.txt folds to c.txt.
  const std::string script =
      "import struct,zlib,sys\n"
      "sys.path.insert(0," + sh(std::string(TESSERA_SOURCE_DIR) + "/tests/mods") + ")\n"
      "import archive_maker as a\n"
      "m=open(" + sh(src + "/manifest.toml") + ",'rb').read()\n"
      "open(" + sh(in + "/names.snesmod") + ",'wb').write(a.archive([(b'manifest.toml',m,{},{}),"
      "(b'a\\\\b.txt',b'bee',{},{}),(b'sub/',b'',{},{}),(b'empty.txt',b'',{},{}),(b'a/../c.txt',b'see',{},{})]))\n";
  tessera_test::write_text(in + "/make.py", script);
  must_run("python3 " + sh(in + "/make.py"));
  ASSERT_TRUE(install_file(in + "/names.snesmod")) << error;
  const std::string dest = mods + "/packages/demo.pkg/1.0.0";
  EXPECT_EQ(tessera_test::read_text(dest + "/a/b.txt"), "bee");
  EXPECT_TRUE(fs::is_directory(dest + "/sub"));
  EXPECT_TRUE(fs::is_regular_file(dest + "/empty.txt"));
  EXPECT_EQ(fs::file_size(dest + "/empty.txt"), 0u);
  EXPECT_EQ(tessera_test::read_text(dest + "/c.txt"), "see");
  EXPECT_EQ(tessera_test::read_text(dest + "/manifest.toml"), m);
}

TEST(mod_archive_names, safe_archive_name) {
  for (const char* ok : {"a", "a/b", "a/../b", "a\\b", "x.y/z", "./a"}) EXPECT_TRUE(safe_archive_name(ok)) << ok;
  for (std::string bad : {std::string("/etc/x"), std::string("\\x"), std::string("Z:x"), std::string("z:"),
                          std::string("../x"), std::string("a/../../x"), std::string(""), std::string("."),
                          std::string(".."), std::string("a//"), std::string("a/"), std::string(513, 'n'),
                          std::string("a\0/../../b", 10)})
    EXPECT_FALSE(safe_archive_name(bad)) << bad;
  EXPECT_TRUE(safe_archive_name(std::string(512, 'n')));
}

TEST_F(mod_archive, replacing_moves_the_old_version_aside_and_back_on_failure) {
  const std::string src = source();
  must_run("cd " + sh(src) + " && zip -q -r " + sh(in + "/v1.snesmod") + " .");
  tessera_test::write_text(src + "/readme.txt", "second edition\n");
  must_run("cd " + sh(src) + " && zip -q -r " + sh(in + "/v1b.snesmod") + " .");
  ASSERT_TRUE(install_file(in + "/v1.snesmod")) << error;
  const std::string dest = mods + "/packages/demo.pkg/1.0.0";
  const auto first = tree(dest);

  EXPECT_FALSE(install_file(in + "/v1b.snesmod", false));
  EXPECT_EQ(error, "demo.pkg 1.0.0 is already installed");
  EXPECT_EQ(tree(dest), first);

  // The publishing rename fails: the old version is back, whole.
  install_fail_publish_for_tests(true);
  EXPECT_FALSE(install_file(in + "/v1b.snesmod", true));
  EXPECT_EQ(error.rfind("cannot publish installed package: ", 0), 0u) << error;
  EXPECT_EQ(tree(dest), first);
  expect_nothing_left(tree(mods + "/packages"));

  ASSERT_TRUE(install_file(in + "/v1b.snesmod", true)) << error;
  EXPECT_EQ(tessera_test::read_text(dest + "/readme.txt"), "second edition\n");
  expect_nothing_left(tree(mods + "/packages"));
}

TEST_F(mod_archive, initialize_restores_an_interrupted_replace_and_sweeps_leftovers) {
  // An install cut off between moving the old version aside and publishing
  // the new one; another cut off after publishing; and stray work files.
  install(mods + "/.aside-1", "a.pkg", "1.0.0", manifest("a.pkg", "1.0.0"));
  install(mods + "/.aside-2", "b.pkg", "1.0.0", manifest("b.pkg", "1.0.0") + "# old\n");
  install(mods, "b.pkg", "1.0.0", manifest("b.pkg", "1.0.0"));
  fs::rename(mods + "/.aside-1/packages/a.pkg", mods + "/.aside-1/a.pkg");
  fs::rename(mods + "/.aside-2/packages/b.pkg", mods + "/.aside-2/b.pkg");
  fs::create_directories(mods + "/.staging-5/half");
  tessera_test::write_text(mods + "/.incoming-6.snesmod", "PK");
  ASSERT_EQ(snes_mod_runtime_initialize_c(mods.c_str(), kGame.c_str(), stock_sha().c_str()), 1) << last_error();
  EXPECT_EQ(state().packages.count("a.pkg"), 1u);
  EXPECT_EQ(tessera_test::read_text(mods + "/packages/b.pkg/1.0.0/manifest.toml"), manifest("b.pkg", "1.0.0"));
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(mods)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"packages"}));
}

// A replace cut short by the file-size limit in the middle of unpacking
// leaves the old version whole; a process killed right after the install
// returned has the new version whole. (A kill between moving the old version
// aside and publishing is mended at the next start: see above.)
TEST_F(mod_archive, a_cut_or_killed_replace_leaves_one_whole_version) {
  const std::string src = source();
  must_run("cd " + sh(src) + " && zip -q -r " + sh(in + "/v1.snesmod") + " .");
  tessera_test::write_file(src + "/sub/data.bin", tessera_test::pattern(300000, 9));
  must_run("cd " + sh(src) + " && zip -q -r " + sh(in + "/v1b.snesmod") + " .");
  const std::string dest = mods + "/packages/demo.pkg/1.0.0";
  auto run_child = [&](bool limit, bool kill_after) {
    pid_t pid = fork();
    if (pid == 0) {
      if (limit) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {100000, 100000};
        setrlimit(RLIMIT_FSIZE, &rl);
      }
      const bool ok = install_file(in + "/v1b.snesmod", true);
      if (kill_after) raise(SIGKILL);
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  };
  ASSERT_TRUE(install_file(in + "/v1.snesmod")) << error;
  const auto first = tree(dest);
  int status = run_child(true, false);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(tree(dest), first);
  expect_nothing_left(tree(mods + "/packages"));

  status = run_child(false, true);
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
  ASSERT_EQ(snes_mod_runtime_initialize_c(mods.c_str(), kGame.c_str(), stock_sha().c_str()), 1) << last_error();
  EXPECT_EQ(tessera_test::read_file(dest + "/sub/data.bin"), tessera_test::pattern(300000, 9));
  EXPECT_EQ(tessera_test::read_text(dest + "/readme.txt"), std::string(5000, 'r') + "end\n");
}
