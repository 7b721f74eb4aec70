// "state.toml": golden bytes, save/read round trips of awkward texts (with
// tomllib as a second reader), the reader's leniency, the temporary-selection
// merge, and failed saves that must leave the previous file alone.
#include <nlohmann/json.hpp>

#include <random>

#include "mods/mod_test_util.h"
#include "support/interrupted_write.h"
#include "util/atomic_file.h"

using namespace Tessera;
using namespace mods_test;

namespace {

// Runs save_state and the reader behind init() against a real state.toml in a temporary directory.
// Tests change the maps of the global Runtime that state() returns, save, and compare the file's
// bytes, or they write the file by hand, call init() and look at the maps. Failing disks are
// simulated by arming a fault before the call under test. A write fault outlives the call it
// breaks, so it has to be disarmed before the next save that should succeed.
class mod_state : public ModTest {
 protected:
  // ModTest::reset() clears the read fault but not the write fault, and a failed ASSERT leaves a
  // test before its own disarming line. Without this, one failing test would break the saves of
  // the next.
  void TearDown() override {
    atomic_file_fail_step_for_tests(kAtomicStepNone);
    ModTest::TearDown();
  }
};

// Ids are never empty (the reader takes an empty id for "none"); values and
// paths may be.
std::string random_text(std::mt19937& rng, size_t max_len, size_t min_len = 0) {
  // Mixes plain characters with ones that have a meaning in TOML (# = [ ] { }) and ones a quoted
  // string must escape, such as the quote, backslash and newline. A missing escape or a careless
  // split then changes the text read back.
  static const std::string alphabet = "abcXYZ019 .-_#=[]\"\\\t\n\r'{}";
  // Both bounds of this distribution are inclusive, so the last valid index is size() - 1 and a
  // text of exactly max_len can occur.
  std::uniform_int_distribution<size_t> len(min_len, max_len), pick(0, alphabet.size() - 1);
  std::string s;
  for (size_t n = len(rng); n > 0; n--) s += alphabet[pick(rng)];
  return s;
}

std::string random_id(std::mt19937& rng) {
  // Option ids become unquoted keys under [feature.values], so they are limited to characters TOML
  // allows in a bare key: letters, digits, dash and underscore.
  static const std::string alphabet = "abcdefxyz0123456789-_";
  std::uniform_int_distribution<size_t> len(1, 12), pick(0, alphabet.size() - 1);
  std::string s;
  for (size_t n = len(rng); n > 0; n--) s += alphabet[pick(rng)];
  return s;
}

}  // namespace

TEST_F(mod_state, golden_bytes) {
  ASSERT_TRUE(init());
  Runtime& rt = state();
  // Drops whatever initialize selected by itself, so the expected text holds just the entries made
  // below.
  rt.selection.clear();
  rt.shared_resources["bios"] = "/roms/b\"ios.bin";
  PackageSelection& ps = rt.selection["z.pkg"];
  ps.version = "2.0";
  FeatureSelection& fs = ps.features["look"];
  fs.enabled = true;
  fs.values["mode"] = "fast\tlane";
  fs.values["level"] = "3";
  fs.resources["rom"] = "C:\\x\ny";
  // An empty path is not written: the expected text has a [[resource]] section for "rom" and none
  // for "empty".
  fs.resources["empty"] = "";
  // The subscripts alone create both entries with their defaults, which are saved as an empty
  // version and enabled = false. With no values there is no [feature.values] header either.
  rt.selection["a.pkg"].features["off"];
  ASSERT_TRUE(save_state(rt)) << rt.last_error;
  // Sections follow key order, not insertion order: a.pkg comes before z.pkg and level before
  // mode, though both were added the other way round. The packages come first as a group, then
  // each feature directly followed by its values and resources.
  EXPECT_EQ(state_file(),
            "format_version = 1\n"
            "\n[[shared_resource]]\nid = \"bios\"\npath = \"/roms/b\\\"ios.bin\"\n"
            "\n[[package]]\nid = \"a.pkg\"\nversion = \"\"\n"
            "\n[[package]]\nid = \"z.pkg\"\nversion = \"2.0\"\n"
            "\n[[feature]]\npackage_id = \"a.pkg\"\nid = \"off\"\nenabled = false\n"
            "\n[[feature]]\npackage_id = \"z.pkg\"\nid = \"look\"\nenabled = true\n"
            "\n[feature.values]\nlevel = \"3\"\nmode = \"fast\\tlane\"\n"
            "\n[[resource]]\npackage_id = \"z.pkg\"\nfeature_id = \"look\"\nid = \"rom\"\npath = \"C:\\\\x\\ny\"\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("state.toml.tmp")));
}

TEST_F(mod_state, random_selections_survive_save_and_initialize) {
  std::mt19937 rng(29);
  for (int round = 0; round < 20; round++) {
    SCOPED_TRACE(round);
    // init() reads this file, so a leftover would carry the previous round's choices into the new
    // one.
    std::filesystem::remove(dir.file("state.toml"));
    ASSERT_TRUE(init());
    Runtime& rt = state();
    // Random ids may repeat, and a repeat reuses the existing entry. A round can therefore hold
    // fewer than three packages or features, which is why the checks below take their counts from
    // the maps.
    for (int p = 0; p < 3; p++) {
      PackageSelection& ps = rt.selection[random_text(rng, 8, 1)];
      ps.version = random_text(rng, 6);
      for (int f = 0; f < 3; f++) {
        FeatureSelection& fs = ps.features[random_text(rng, 8, 1)];
        fs.enabled = rng() & 1;
        fs.explicitly_set = true;
        for (int v = 0; v < 2; v++) fs.values[random_id(rng)] = random_text(rng, 10);
        for (int r = 0; r < 2; r++) fs.resources[random_text(rng, 6, 1)] = random_text(rng, 12);
      }
    }
    rt.shared_resources[random_text(rng, 6, 1)] = random_text(rng, 10);
    ASSERT_TRUE(save_state(rt)) << rt.last_error;
    const std::string first = state_file();
    ASSERT_TRUE(init()) << last_error();
    ASSERT_TRUE(save_state(state()));
    // Compares the two files rather than the maps, because the first save already drops empty
    // resource paths and the reloaded maps may lack them. The text must come out the same the
    // second time.
    EXPECT_EQ(state_file(), first);

    // Rounds 0 to 2 go on to the Python check, which starts a new process each time.
    if (round > 2) continue;
    // Python's TOML reader sees the same structure.
    const std::string json_path = dir.file("state.json");
    const std::string cmd = "python3 -c 'import tomllib,json,sys; json.dump(tomllib.load(open(sys.argv[1],\"rb\")), "
                            "open(sys.argv[2],\"w\"))' " + dir.file("state.toml") + " " + json_path;
    // tomllib raises an error on invalid TOML, which makes python3 exit with a nonzero status. The
    // saved text is printed to show what it rejected.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << first;
    auto j = nlohmann::json::parse(tessera_test::read_text(json_path));
    size_t feature_index = 0, resource_index = 0;
    ASSERT_EQ(j["package"].size(), state().selection.size());
    size_t package_index = 0;
    // Walks the maps in the order the writer uses, with running indexes into the flat JSON arrays.
    // The feature and resource indexes run on across packages, since those sections are not nested
    // inside their package.
    for (const auto& [id, ps] : state().selection) {
      EXPECT_EQ(j["package"][package_index]["id"], id);
      EXPECT_EQ(j["package"][package_index++]["version"], ps.version);
      for (const auto& [fid, fs] : ps.features) {
        const auto& jf = j["feature"][feature_index++];
        EXPECT_EQ(jf["package_id"], id);
        EXPECT_EQ(jf["id"], fid);
        EXPECT_EQ(jf["enabled"].get<bool>(), fs.enabled);
        for (const auto& [oid, value] : fs.values) EXPECT_EQ(jf["values"][oid], value);
        for (const auto& [rid, path] : fs.resources) {
          // No section was written for an empty path, so resource_index must not move on here.
          if (path.empty()) continue;
          EXPECT_EQ(j["resource"][resource_index]["id"], rid);
          EXPECT_EQ(j["resource"][resource_index++]["path"], path);
        }
      }
    }
    EXPECT_EQ(j["feature"].size(), feature_index);
  }
}

TEST_F(mod_state, reader_is_lenient) {
  // Two features are needed: "main", which manifest() adds, and "b", the one that declares the
  // resource "rom".
  install(dir.path, "a.pkg", "1.0.0",
          manifest("a.pkg", "1.0.0",
                   "[[feature]]\nid = \"b\"\nname = \"B\"\n[[resource]]\nfeature = \"b\"\nid = \"rom\"\nlabel = \"R\"\n"
                   "required = false\n"));
  // The checks look entries up with the map subscript, which creates a missing one with default
  // values. That is why they take a mutable Runtime, and why an ignored line shows up as a
  // default.
  struct Row {
    const char* name;
    std::string text;
    std::function<void(Runtime&)> check;
  } rows[] = {
      {"another format version and junk", "format_version = 7\nwhat is this\n[[unknown]]\nx = 1\n",
       [](Runtime& rt) { EXPECT_FALSE(rt.selection["a.pkg"].features["main"].explicitly_set); }},
      {"enabled not a bare boolean", "[[feature]]\npackage_id = \"a.pkg\"\nid = \"main\"\nenabled = \"true\"\n",
       [](Runtime& rt) {
         // The quoted "true" is dropped as a whole: it neither switches the feature on nor counts
         // as a choice the user made.
         EXPECT_FALSE(rt.selection["a.pkg"].features["main"].explicitly_set);
         EXPECT_FALSE(rt.selection["a.pkg"].features["main"].enabled);
       }},
      {"values after a package section", "[[package]]\nid = \"a.pkg\"\n[feature.values]\nmode = \"x\"\n",
       [](Runtime& rt) { EXPECT_TRUE(rt.selection["a.pkg"].features["main"].values.empty()); }},
      {"resource without feature_id", "[[resource]]\npackage_id = \"a.pkg\"\nid = \"rom\"\npath = \"/r.sfc\"\n",
       [](Runtime& rt) { EXPECT_EQ(rt.selection["a.pkg"].features["b"].resources["rom"], "/r.sfc"); }},
      {"resource nobody declares", "[[resource]]\npackage_id = \"a.pkg\"\nid = \"nope\"\npath = \"/r.sfc\"\n",
       [](Runtime& rt) {
         // With no feature declaring "nope" there is nowhere to put the path, so every feature of
         // the package is searched for a stray entry.
         for (auto& [fid, fs] : rt.selection["a.pkg"].features) EXPECT_TRUE(fs.resources.empty()) << fid;
       }},
      {"unknown header keeps the section",
       "[[feature]]\npackage_id = \"a.pkg\"\nid = \"main\"\n[[mystery]]\nenabled = true\n",
       [](Runtime& rt) { EXPECT_TRUE(rt.selection["a.pkg"].features["main"].enabled); }},
      {"hash inside a value, later lines win",
       "[[feature]]\npackage_id = \"a.pkg\"\nid = \"main\" # c\nenabled = false\nenabled = true\n"
       "[feature.values]\nmode = \"a # b\" # c\n",
       [](Runtime& rt) {
         EXPECT_TRUE(rt.selection["a.pkg"].features["main"].enabled);
         // The # inside the quotes belongs to the value, while the one after the closing quote
         // starts a comment.
         EXPECT_EQ(rt.selection["a.pkg"].features["main"].values["mode"], "a # b");
       }},
      {"not installed stays", "[[feature]]\npackage_id = \"gone\"\nid = \"f\"\nenabled = true\n",
       [](Runtime& rt) { EXPECT_TRUE(rt.selection["gone"].features["f"].enabled); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    tessera_test::write_text(dir.file("state.toml"), r.text);
    // Even the row with a junk line must initialize successfully; bad content is skipped, not
    // reported as an error.
    ASSERT_TRUE(init()) << last_error();
    r.check(state());
  }
}

TEST_F(mod_state, temporary_selection_keeps_only_its_resource_paths) {
  ASSERT_TRUE(init());
  Runtime& rt = state();
  rt.selection.clear();
  rt.saved_selection["a.pkg"].version = "1.0";
  rt.saved_selection["a.pkg"].features["f"].enabled = true;
  rt.saved_selection["a.pkg"].features["f"].values["o"] = "saved";
  rt.selection["a.pkg"].version = "9.9";
  rt.selection["a.pkg"].features["f"].values["o"] = "temporary";
  rt.selection["a.pkg"].features["f"].resources["r"] = "/temp.sfc";
  rt.selection["b.pkg"].features["g"].resources["s"] = "/other.sfc";
  // From here save_state writes saved_selection and takes just the resource paths from selection.
  rt.temporary = true;
  ASSERT_TRUE(save_state(rt));
  // For a.pkg the saved version 1.0 and value "saved" win over 9.9 and "temporary", but /temp.sfc
  // is kept. b.pkg has no saved entry, so it appears with an empty version and a disabled feature,
  // merely to carry its path.
  EXPECT_EQ(state_file(),
            "format_version = 1\n"
            "\n[[package]]\nid = \"a.pkg\"\nversion = \"1.0\"\n"
            "\n[[package]]\nid = \"b.pkg\"\nversion = \"\"\n"
            "\n[[feature]]\npackage_id = \"a.pkg\"\nid = \"f\"\nenabled = true\n"
            "\n[feature.values]\no = \"saved\"\n"
            "\n[[resource]]\npackage_id = \"a.pkg\"\nfeature_id = \"f\"\nid = \"r\"\npath = \"/temp.sfc\"\n"
            "\n[[feature]]\npackage_id = \"b.pkg\"\nid = \"g\"\nenabled = false\n"
            "\n[[resource]]\npackage_id = \"b.pkg\"\nfeature_id = \"g\"\nid = \"s\"\npath = \"/other.sfc\"\n");
}

// A failed save leaves the previous file byte for byte.
TEST_F(mod_state, failed_saves_keep_the_previous_file) {
  ASSERT_TRUE(init());
  ASSERT_TRUE(save_state(state()));
  const std::string good = state_file();
  // Makes the next save differ from the file on disk; otherwise a save that wrongly went through
  // would leave the same bytes and pass unnoticed.
  state().selection["new.pkg"].version = "1";

  atomic_file_fail_step_for_tests(kAtomicStepRename);
  EXPECT_FALSE(save_state(state()));
  // rfind with position 0 tests for a prefix. The system's own reason follows the colon and is
  // left open.
  EXPECT_EQ(state().last_error.rfind("cannot publish mod state: cannot replace " + dir.file("state.toml") + ": ", 0),
            0u)
      << state().last_error;
  EXPECT_EQ(state_file(), good);
  atomic_file_fail_step_for_tests(kAtomicStepWrite);
  EXPECT_FALSE(save_state(state()));
  EXPECT_EQ(state().last_error, "cannot finish writing mod state: Input/output error");
  // The second argument picks the errno to report. Without it the fault reads as an input/output
  // error, as in the case above.
  atomic_file_fail_step_for_tests(kAtomicStepSync, ENOSPC);
  EXPECT_FALSE(save_state(state()));
  EXPECT_EQ(state().last_error, "cannot finish writing mod state: No space left on device");
  EXPECT_EQ(state_file(), good);
  atomic_file_fail_step_for_tests(kAtomicStepNone);

  atomic_file_fail_step_for_tests(kAtomicStepOpen);  // its temporary file cannot be made
  EXPECT_FALSE(save_state(state()));
  EXPECT_EQ(state().last_error, "cannot write mod state: Input/output error");
  EXPECT_EQ(state_file(), good);
  // The commit reports the same text, and what to do about it.
  EXPECT_EQ(snes_mod_runtime_commit_c(""), 0);
  EXPECT_EQ(last_error(), "cannot write mod state: Input/output error. Undo your changes to the mods, then press PLAY again.");
  atomic_file_fail_step_for_tests(kAtomicStepNone);

  // "new.pkg" is still selected, so this save would write bytes other than good.
  tessera_test::expect_crash_safe_replace(dir.file("state.toml"), good, 64,
                                                            [] { save_state(state()); });
}

// A state.toml the user made read-only stays as it is, and the reason says so.
TEST_F(mod_state, a_read_only_state_file_is_kept) {
  ASSERT_TRUE(init());
  ASSERT_TRUE(save_state(state()));
  const std::string good = state_file();
  // The directory stays writable, and a rename needs permission there, not on the file it
  // replaces. Mode 0444 alone would not stop the save, so it has to check the file itself.
  chmod(dir.file("state.toml").c_str(), 0444);
  state().selection["new.pkg"].version = "1";
  EXPECT_FALSE(save_state(state()));
  EXPECT_EQ(state().last_error, "cannot write mod state: " + dir.file("state.toml") + " is read-only");
  EXPECT_EQ(state_file(), good);
  struct stat st {};
  ASSERT_EQ(stat(dir.file("state.toml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

// A disk error part-way through the state file fails initialize instead of
// dropping the choices after it at the next save.
TEST_F(mod_state, read_error_fails_initialize) {
  const std::string text = "[[feature]]\npackage_id = \"tessera.diagnostics.coverage\"\nid = \"capture\"\n"
                           "enabled = true\n";
  tessera_test::write_text(dir.file("state.toml"), text);
  // The read breaks off just before "enabled": the section and its ids have been read, but not the
  // choice. Accepting that much would leave the feature off and lose the choice at the next save.
  mod_read_fail_after_for_tests(int64_t(text.find("enabled")));
  EXPECT_FALSE(init());
  EXPECT_EQ(last_error(), "cannot read mod state: " + dir.file("state.toml"));
  EXPECT_EQ(tessera_test::read_text(dir.file("state.toml")), text);
  // The read fault fires once, so the same file now loads without disarming anything.
  ASSERT_TRUE(init());
  EXPECT_TRUE(state().selection[kEngineOwnedId].features["capture"].enabled);
}
