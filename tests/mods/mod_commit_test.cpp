// Commit (a failure at each step and what was already done), the MSU-1
// hand-over, content-variant publication, plugin activation, registration,
// the SRAM request and the hook entries' exception boundary.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "mods/mod_provider.h"
#include "mods/mod_test_util.h"
#include "util/atomic_file.h"

using namespace Tessera;
using namespace mods_test;

namespace {

// Adds a stock ROM file on disk to the temporary folder that ModTest prepares, so a test has a
// real path to commit against. The tests share one pattern: install() puts packages in the folder,
// init() builds the runtime state from them, the selection is changed through state() or the
// launcher provider, and a commit call then acts on it. Install comes before init, since the
// catalog is read at that point.
class mod_commit : public ModTest {
 protected:
  void SetUp() override {
    ModTest::SetUp();
    rom = dir.file("game.sfc");
    tessera_test::write_file(rom, stock_rom());
  }
  std::string rom;
};

// Order log that the callbacks below append to, so a test can compare the exact sequence of calls.
// SetUp does not empty it and it outlives a single test, hence the clear() just before a sequence
// is recorded.
std::vector<std::string> s_calls;
void plugin_a() { s_calls.push_back("a"); }
void plugin_b() { s_calls.push_back("b"); }
void reset_one() { s_calls.push_back("reset"); }
void frame_one() { s_calls.push_back("frame1"); }
void frame_two() { s_calls.push_back("frame2"); }
void frame_throws() { throw std::runtime_error("tick broke"); }
// A nonzero result claims the write. This filter claims one port address, so 0x2140 and 0x2141
// give different answers with the same filters registered.
int filter_2140(uint16_t addr, uint8_t) { return addr == 0x2140; }
int filter_throws(uint16_t, uint8_t) { throw std::runtime_error("boom"); }
int filter_never(uint16_t, uint8_t) { return 0; }
// Registers a frame callback from inside a plugin's activation. The callback must survive the
// emptying of the lists at the start of activation, which holds only if that emptying comes before
// the plugins run.
void register_frame_two() {
  snes_mod_register_frame_callback(frame_two);
  s_calls.push_back("activate");
}

// The feature is on by default, so choosing a pack is enough to bring it into play. With
// `required` true a missing choice is a validation finding that stops the commit; with false the
// commit goes through without a pack.
std::string msu_manifest(const std::string& id, bool required) {
  return manifest(id, "1.0.0",
                  "[[feature]]\nid = \"msu\"\nname = \"MSU\"\ndefault_enabled = true\n"
                  "[[resource]]\nfeature = \"msu\"\nid = \"pack\"\nlabel = \"Pack\"\nidentity = \"snes.msu1.pack\"\n"
                  "format = \"folder\"\nrequired = " + std::string(required ? "true" : "false") + "\n");
}

// Edits the selection in memory without going through the launcher provider. Nothing reaches the
// state file until a commit, and the path is not checked here, so a test can choose a folder that
// does not exist.
void choose(const std::string& package, const std::string& feature, const std::string& resource,
            const std::string& path) {
  state().selection[package].features[feature].resources[resource] = path;
}

}  // namespace

TEST_F(mod_commit, before_initialize_nothing_happens) {
  // Without a runtime the commit reports success, so a host that never initialized mods can still
  // start the game. The missing state file shows that the success did no work.
  EXPECT_EQ(snes_mod_runtime_commit_c(rom.c_str()), 1);
  EXPECT_FALSE(std::filesystem::exists(dir.file("state.toml")));
  // The callback gives activation something it could run; the log staying empty proves that
  // activation stops early and does not merely find an empty list.
  snes_mod_register_reset_callback(reset_one);
  s_calls.clear();
  snes_mod_runtime_activate_plugins_c();
  EXPECT_TRUE(s_calls.empty());
}

TEST_F(mod_commit, each_step_fails_with_its_text) {
  // The required pack is left unchosen at first, which lets the same installation fail in
  // validation and later, once a folder is chosen, get as far as the save.
  install(dir.path, "m.pkg", "1.0.0", msu_manifest("m.pkg", true));
  ASSERT_TRUE(init());
  // ROM checks come first: nothing is written.
  EXPECT_EQ(snes_mod_runtime_commit_c(dir.file("none.sfc").c_str()), 0);
  EXPECT_EQ(last_error(), "cannot open " + dir.file("none.sfc"));
  // The MSU-1 pack is required and not chosen: validation refuses.
  EXPECT_EQ(snes_mod_runtime_commit_c(rom.c_str()), 0);
  EXPECT_EQ(last_error(), "Resolve the highlighted mod conflicts before Play.");
  EXPECT_FALSE(std::filesystem::exists(dir.file("state.toml")));
  // A save that fails leaves the committed validation as it was.
  choose("m.pkg", "msu", "pack", dir.path);  // a choice: there is something to save
  // The injected failure defaults to an input/output error. Failing at the open step gives "cannot
  // write mod state", while a failure at the write step, used in later tests, gives "cannot finish
  // writing mod state".
  atomic_file_fail_step_for_tests(kAtomicStepOpen);  // its temporary file cannot be made
  // A planted marker: a commit that replaced the committed validation before saving would wipe it.
  // It must still be there after the failed save, and the successful commit below must remove it.
  state().committed_validation.findings.push_back(Diagnostic{"marker", "", "", "", "", ""});
  EXPECT_EQ(snes_mod_runtime_commit_c(rom.c_str()), 0);
  atomic_file_fail_step_for_tests(kAtomicStepNone);
  EXPECT_EQ(last_error(), "cannot write mod state: Input/output error. Undo your changes to the mods, then press PLAY again.");
  EXPECT_EQ(state().committed_validation.findings.size(), 1u);
  // Headered ROM and a good pack: success.
  tessera_test::Bytes headered(512 + stock_rom().size(), 0);
  std::copy(stock_rom().begin(), stock_rom().end(), headered.begin() + 512);
  tessera_test::write_file(dir.file("headered.smc"), headered);
  ASSERT_EQ(snes_mod_runtime_commit_c(dir.file("headered.smc").c_str()), 1) << last_error();
  // Success also clears the text left by the failed commit above, so a host reading the error
  // afterwards does not show an old one.
  EXPECT_EQ(last_error(), "");
  EXPECT_TRUE(state().committed_validation.findings.empty());
  EXPECT_STREQ(getenv("TESSERA_MSU1"), dir.path.c_str());
}

// A mod that does not fit the ROM played stays out of the run instead of
// stopping it: a feature targeting another ROM, or every mod when the ROM is
// not the catalog's. The selection keeps them on for their own ROM.
TEST_F(mod_commit, mods_made_for_another_rom_are_left_out_of_the_run) {
  // The extra line carries no table header of its own, so TOML adds it to the last table the base
  // manifest opened, which is the feature "main". This turns that feature on without a selection
  // entry.
  std::string other = manifest("far.pkg", "1.0.0", "default_enabled = true\n");
  // Both strings are 64 characters long, so the manifest still holds a well-formed SHA-256 digest,
  // just one that matches neither ROM used here.
  other.replace(other.find(stock_sha()), 64, std::string(64, 'a'));
  install(dir.path, "far.pkg", "1.0.0", other);
  install(dir.path, "m.pkg", "1.0.0", msu_manifest("m.pkg", false));
  std::filesystem::create_directories(dir.file("pack"));
  tessera_test::write_text(dir.file("other.sfc"), "not the game");
  ASSERT_TRUE(init());
  // Besides giving the feature its pack, the choice makes the selection differ from what was read
  // at start. Without it the commit would have nothing to save, and the look into the state file
  // below would find no file.
  choose("m.pkg", "msu", "pack", dir.file("pack"));
  struct Case {
    std::string rom;
    std::vector<std::string> left_out;
    // Folder name expected in TESSERA_MSU1, or null when the variable must be unset. It doubles as
    // the expected on/off state of m.pkg's feature.
    const char* msu1;
  } cases[] = {
      {rom, {"far.pkg/main"}, "pack"},
      {dir.file("other.sfc"), {"far.pkg/main", "m.pkg/msu"}, nullptr},
  };
  // The order of the cases matters: the stock ROM sets TESSERA_MSU1 first, so the run with the
  // other ROM has to remove a value that is really there. Both commits succeed, since leaving a
  // feature out is not a failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rom);
    ASSERT_EQ(snes_mod_runtime_commit_c(c.rom.c_str()), 1) << last_error();
    std::vector<std::string> left;
    for (const LeftOut& l : state().left_out) {
      left.push_back(l.package_id + "/" + l.feature_id);
      EXPECT_EQ(l.reason, "This feature does not support the selected stock ROM.");
    }
    // Compared as a sequence, so the list must also come in package order: far.pkg before m.pkg.
    EXPECT_EQ(left, c.left_out);
    // The committed validation describes the run after the misfits were taken out, so it is ok
    // even though features were dropped. The enabled query follows it and not the saved selection,
    // which still says true.
    EXPECT_TRUE(state().committed_validation.ok);
    EXPECT_EQ(snes_mod_runtime_feature_enabled_c("far.pkg", "main"), 0);
    EXPECT_EQ(snes_mod_runtime_feature_enabled_c("m.pkg", "msu"), c.msu1 ? 1 : 0);
    if (c.msu1) EXPECT_STREQ(getenv("TESSERA_MSU1"), dir.file(c.msu1).c_str());
    else EXPECT_EQ(getenv("TESSERA_MSU1"), nullptr);
    // Saved as chosen: on for the ROM it was made for.
    EXPECT_NE(state_file().find("package_id = \"far.pkg\"\nid = \"main\"\nenabled = true"), std::string::npos);
  }
  // The launcher lists the finding all along.
  EXPECT_EQ(state().validation.findings.size(), 1u);
}

// Nothing chosen since the selection was read or last saved: the commit
// writes nothing, so a full disk or a read-only folder does not stop it.
TEST_F(mod_commit, an_unchanged_selection_is_not_written) {
  install(dir.path, "a.pkg", "1.0.0", manifest("a.pkg", "1.0.0", "default_enabled = true\n"));
  ASSERT_TRUE(init());
  // With the write step set to fail, a commit that tried to write would return 0. A result of 1 is
  // therefore proof that no write was attempted.
  atomic_file_fail_step_for_tests(kAtomicStepWrite);
  EXPECT_EQ(snes_mod_runtime_commit_c(rom.c_str()), 1) << last_error();
  EXPECT_FALSE(std::filesystem::exists(dir.file("state.toml")));
  // A choice is written; once written, committing again writes nothing more.
  state().selection["a.pkg"].features["main"] = FeatureSelection{false, true, {}, {}};
  EXPECT_EQ(snes_mod_runtime_commit_c(rom.c_str()), 0);
  EXPECT_EQ(last_error(), "cannot finish writing mod state: Input/output error. Undo your changes to the mods, then press "
                          "PLAY again.");
  atomic_file_fail_step_for_tests(kAtomicStepNone);
  // The failed save must not count as saved. If it did, this commit would see an unchanged
  // selection, write nothing and still return 1, and the file read below would not hold the
  // choice.
  ASSERT_EQ(snes_mod_runtime_commit_c(rom.c_str()), 1) << last_error();
  const std::string saved = state_file();
  EXPECT_NE(saved.find("enabled = false"), std::string::npos);
  atomic_file_fail_step_for_tests(kAtomicStepWrite);
  EXPECT_EQ(snes_mod_runtime_commit_c(rom.c_str()), 1) << last_error();
  // A new start reads the file back: still nothing to write.
  ASSERT_TRUE(init());
  EXPECT_EQ(snes_mod_runtime_commit_c(rom.c_str()), 1) << last_error();
  atomic_file_fail_step_for_tests(kAtomicStepNone);
  EXPECT_EQ(state_file(), saved);
}

// PLAY in the launcher with a changed selection the disk cannot take: the
// commit says the system's reason and the way out, on the view (the error
// text) and on standard error; undoing the change is a way out that works
// with the disk still full.
TEST_F(mod_commit, a_selection_that_cannot_be_saved_says_why_and_the_way_out) {
  install(dir.path, "a.pkg", "1.0.0", manifest("a.pkg", "1.0.0"));
  ASSERT_TRUE(init());
  // The launcher reaches the runtime through this table of functions. Their first argument is a
  // context that the test passes as null throughout.
  const RecompLauncherCModProvider* p = snes_mod_runtime_launcher_provider_c();
  ASSERT_NE(p, nullptr);
  // The advice depends on the system's error: a full disk and an exceeded quota can be cured by
  // freeing space, so they offer that as well. For an input/output error undoing the change is the
  // one way out named.
  struct Case {
    int err;
    std::string text;
  } cases[] = {
      {ENOSPC, "cannot finish writing mod state: No space left on device. Free some disk space, or undo your changes "
               "to the mods, then press PLAY again."},
      {EDQUOT, "cannot finish writing mod state: Disk quota exceeded. Free some disk space, or undo your changes to "
               "the mods, then press PLAY again."},
      {EIO, "cannot finish writing mod state: Input/output error. Undo your changes to the mods, then press PLAY "
            "again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    // The feature is off by default, so turning it on makes the selection differ from the one read
    // at start. Each pass ends by turning it off again, so the next one begins from the same
    // state.
    ASSERT_EQ(p->feature_enable(nullptr, "a.pkg", "main", 1), 1);
    atomic_file_fail_step_for_tests(kAtomicStepWrite, c.err);
    testing::internal::CaptureStderr();
    EXPECT_EQ(p->commit(nullptr, rom.c_str()), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p->error(nullptr), c.text);
    // The same text goes to both places, with "mods: " in front on standard error. The capture has
    // to start before the commit, or the line would be missed.
    EXPECT_NE(err.find("mods: " + c.text + "\n"), std::string::npos) << err;
    // Put back as it was, the selection has nothing to write.
    ASSERT_EQ(p->feature_enable(nullptr, "a.pkg", "main", 0), 1);
    EXPECT_EQ(p->commit(nullptr, rom.c_str()), 1) << p->error(nullptr);
    atomic_file_fail_step_for_tests(kAtomicStepNone);
  }
  // After three failed writes no state file may exist, not even an empty or partly written one.
  EXPECT_FALSE(std::filesystem::exists(dir.file("state.toml")));
}

// The host's commit before play: what it leaves out is said on standard
// error and in one line for the screen; a selection that cannot be saved
// plays without mods; a finding the user must settle names the mod and the
// way to fix it.
TEST_F(mod_commit, commit_for_play_says_what_it_leaves_out) {
  std::string other = manifest("far.pkg", "1.0.0", "default_enabled = true\n");
  other.replace(other.find(stock_sha()), 64, std::string(64, 'a'));
  // The searched text is 16 characters: name, space, equals sign, space, then far.pkg in quotes.
  // The doubled backslash puts a TOML escape in the manifest, so it is the parser that turns it
  // into a real tab.
  other.replace(other.find("name = \"far.pkg\""), 16, "name = \"Far\\tAway\"");  // a tab in the name
  install(dir.path, "far.pkg", "1.0.0", other);
  install(dir.path, "m.pkg", "1.0.0", msu_manifest("m.pkg", true));
  std::filesystem::create_directories(dir.file("pack"));
  ASSERT_TRUE(init());
  // A required pack that is not chosen stops the run, naming the mod.
  EXPECT_EQ(snes_mod_runtime_commit_for_play_c(rom.c_str()), 0);
  EXPECT_EQ(last_error(),
            "mod \"m.pkg\", feature \"MSU\": Required: select a folder (open Mods in the launcher to fix this or to "
            "turn the feature off)");
  choose("m.pkg", "msu", "pack", dir.file("pack"));

  testing::internal::CaptureStderr();
  ASSERT_EQ(snes_mod_runtime_commit_for_play_c(rom.c_str()), 1) << last_error();
  std::string err = testing::internal::GetCapturedStderr();
  // On standard error the tab is written as a backslash and a t, which keeps the message on one
  // plain line. The notice for the screen, checked next, holds the tab itself.
  EXPECT_NE(err.find("mods: mod \"Far\\tAway\", feature \"Main\" is left out of this run: This feature does "
                     "not support the selected stock ROM.\n"),
            std::string::npos)
      << err;
  EXPECT_STREQ(snes_mod_runtime_play_notice_c(), "Not for this ROM: Far\tAway");
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("m.pkg", "msu"), 1);

  // The selection changes, and the disk is full: every mod stays out.
  state().selection["m.pkg"].features["main"] = FeatureSelection{true, true, {}, {}};
  atomic_file_fail_step_for_tests(kAtomicStepWrite);
  testing::internal::CaptureStderr();
  // Here a failed save still returns 1, unlike the plain commit, which returns 0. The game starts,
  // with every mod taken out of the run.
  ASSERT_EQ(snes_mod_runtime_commit_for_play_c(rom.c_str()), 1) << last_error();
  err = testing::internal::GetCapturedStderr();
  atomic_file_fail_step_for_tests(kAtomicStepNone);
  EXPECT_NE(err.find("mods: cannot save the mod selection (cannot finish writing mod state: Input/output error); this run "
                     "plays without mods\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("mods: mod \"m.pkg\", feature \"MSU\" is left out of this run: the mod selection cannot be "
                     "saved\n"),
            std::string::npos)
      << err;
  EXPECT_STREQ(snes_mod_runtime_play_notice_c(), "Mods off: selection not saved");
  // Both features of the mod are off, including the one that was running after the previous
  // commit. The MSU-1 variable set by that commit must go too, or the game would still load the
  // pack.
  for (const char* feature : {"main", "msu"}) EXPECT_EQ(snes_mod_runtime_feature_enabled_c("m.pkg", feature), 0);
  EXPECT_EQ(getenv("TESSERA_MSU1"), nullptr);
  EXPECT_TRUE(state().committed_validation.plugins.empty());

  // Two mods for another ROM: counted on screen.
  std::string second = other;
  // The display name was changed above, so the first match lies outside it. Both ids have seven
  // characters, and only this one occurrence is replaced.
  second.replace(second.find("far.pkg"), 7, "far.two");
  install(dir.path, "far.two", "1.0.0", second);
  ASSERT_TRUE(init());
  choose("m.pkg", "msu", "pack", dir.file("pack"));
  testing::internal::CaptureStderr();
  ASSERT_EQ(snes_mod_runtime_commit_for_play_c(rom.c_str()), 1) << last_error();
  // The output is fetched just to end the capture; the notice is what counts here. One mod left
  // out is shown by name, two are shown as a number.
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(snes_mod_runtime_play_notice_c(), "2 mods not for this ROM");
}

TEST_F(mod_commit, msu1_pack_check_fails_after_the_state_file_was_written) {
  install(dir.path, "a.pkg", "1.0.0", msu_manifest("a.pkg", false));
  ASSERT_TRUE(init());
  choose("a.pkg", "msu", "pack", dir.file("gone"));  // optional: validation does not look
  // An empty ROM path gets past the ROM checks, as the commit reaches the pack check and fails
  // there instead.
  EXPECT_EQ(snes_mod_runtime_commit_c(""), 0);
  EXPECT_EQ(last_error(), "Folder not found");
  // The chosen path is already in the file, so the save comes before the pack check and is not
  // rolled back. A caller that gets 0 from a commit cannot assume that the state file is
  // unchanged.
  EXPECT_NE(state_file().find("path = \"" + dir.file("gone") + "\""), std::string::npos);
}

TEST_F(mod_commit, msu1_environment_is_set_from_the_first_pack_and_removed_without_one) {
  install(dir.path, "a.pkg", "1.0.0", msu_manifest("a.pkg", false));
  install(dir.path, "b.pkg", "1.0.0", msu_manifest("b.pkg", false));
  std::filesystem::create_directories(dir.file("packs/a"));
  std::filesystem::create_directories(dir.file("packs/b"));
  ASSERT_TRUE(init());
  // b.pkg is chosen alone first and a.pkg joins it later. That a.pkg then wins shows that package
  // order decides, and not the order of choosing or the value set by the last commit.
  choose("b.pkg", "msu", "pack", dir.file("packs/b"));
  ASSERT_EQ(snes_mod_runtime_commit_c(rom.c_str()), 1) << last_error();
  EXPECT_STREQ(getenv("TESSERA_MSU1"), dir.file("packs/b").c_str());
  choose("a.pkg", "msu", "pack", dir.file("packs/a"));
  ASSERT_EQ(snes_mod_runtime_commit_c(rom.c_str()), 1) << last_error();
  EXPECT_STREQ(getenv("TESSERA_MSU1"), dir.file("packs/a").c_str());
  // The later pack is still checked.
  std::filesystem::remove(dir.file("packs/b"));
  EXPECT_EQ(snes_mod_runtime_commit_c(rom.c_str()), 0);
  EXPECT_EQ(last_error(), "Folder not found");
  std::filesystem::create_directories(dir.file("packs/b"));
  // No enabled pack: a user's own setting is removed.
  state().selection["a.pkg"].features["msu"] = FeatureSelection{false, true, {}, {}};
  state().selection["b.pkg"].features["msu"] = FeatureSelection{false, true, {}, {}};
  // The last argument makes setenv overwrite the value left by an earlier commit. The runtime has
  // to remove the variable even when it did not set it itself.
  setenv("TESSERA_MSU1", "1", 1);
  ASSERT_EQ(snes_mod_runtime_commit_c(rom.c_str()), 1) << last_error();
  EXPECT_EQ(getenv("TESSERA_MSU1"), nullptr);
}

TEST_F(mod_commit, content_variants_are_published_and_replaced) {
  // Both lengths exceed the fixed buffers of the published record. The 70-character id is cut to
  // 63 and the path to 1023, each leaving room for the terminating zero.
  const std::string long_id(70, 'v');
  const std::string long_file(1100, 'p');
  // The manifest carries digests as 64 hex digits and the published record as 32 raw bytes, so the
  // test computes both forms from the same short text and compares like with like.
  const std::string src_sha = sha_hex(std::string("source"));
  const std::string out_sha = sha_hex(std::string("patched"));
  // One variant fills in nearly every field. The other refers to a source ROM and a patch without
  // digests, which covers the flags that say whether a digest is present, and it carries the
  // overlong id and file name.
  install(dir.path, "a.pkg", "1.0.0",
          manifest("a.pkg", "1.0.0",
                   "[[external_rom]]\nfeature = \"main\"\nid = \"src\"\nlabel = \"Source\"\nsha256 = \"" + src_sha +
                       "\"\nrequired = false\n"
                       "[[external_rom]]\nfeature = \"main\"\nid = \"nosha\"\nlabel = \"No digest\"\nrequired = false\n"
                       "[[patch]]\nfeature = \"main\"\nid = \"p\"\nfile = \"fix.bps\"\ntarget_sha256 = \"" + out_sha + "\"\n"
                       "[[patch]]\nfeature = \"main\"\nid = \"long\"\nfile = \"" + long_file + "\"\n"
                       "[[variant]]\nfeature = \"main\"\nid = \"alt\"\ndisplay_name = \"Alternate\"\nmodule = \"main\"\n"
                       "selector_group = \"g\"\nselector_order = -3\nselector_wram = \"0x1F00=0x42\"\n"
                       "source_rom = \"src\"\npatch = \"p\"\nboot_pokes = \"0x7E0010=1,0x7E0011=2\"\nboot_entry = 0x8123\n"
                       "[[variant]]\nfeature = \"main\"\nid = \"" + long_id + "\"\nmodule = \"main\"\n"
                       "source_rom = \"nosha\"\npatch = \"long\"\n"));
  ASSERT_TRUE(init());  // the feature is off; the variants are published all the same
  const ContentVariant* alt = snes_variant_find("alt");
  ASSERT_NE(alt, nullptr);
  EXPECT_STREQ(alt->display_name, "Alternate");
  EXPECT_STREQ(alt->module_id, "main");
  // The manifest gives no save key, so the variant's id stands in for it.
  EXPECT_STREQ(alt->save_key, "alt");
  EXPECT_STREQ(alt->group, "g");
  EXPECT_EQ(alt->order, -3);
  EXPECT_EQ(alt->selector_enabled, 1);
  // The selector text "0x1F00=0x42" is split at the equals sign: the left side becomes the
  // address, the right side the value to compare.
  EXPECT_EQ(alt->selector_address, 0x1F00u);
  EXPECT_EQ(alt->selector_value, 0x42);
  EXPECT_STREQ(alt->package_id, "a.pkg");
  EXPECT_STREQ(alt->feature_id, "main");
  EXPECT_STREQ(alt->source_resource_key, "src");
  EXPECT_EQ(alt->source_sha256_present, 1);
  uint8_t expected[32];
  sha256_compute("source", 6, expected);
  EXPECT_EQ(std::memcmp(alt->source_sha256, expected, 32), 0);
  // The manifest names just "fix.bps"; the record holds the path below the installed version's
  // folder, so a reader of the record needs no knowledge of the package layout.
  EXPECT_EQ(std::string(alt->patch_path), dir.file("packages/a.pkg/1.0.0/fix.bps"));
  EXPECT_EQ(alt->patched_sha256_present, 1);
  sha256_compute("patched", 7, expected);
  EXPECT_EQ(std::memcmp(alt->patched_sha256, expected, 32), 0);
  ASSERT_EQ(alt->boot_policy.poke_count, 2u);
  // The list "0x7E0010=1,0x7E0011=2" becomes two pokes in the order written, so index 1 is the
  // second pair.
  EXPECT_EQ(alt->boot_policy.pokes[1].address, 0x7E0011u);
  EXPECT_EQ(alt->boot_policy.pokes[1].value, 2);
  EXPECT_EQ(alt->boot_policy.entry_pc, 0x8123u);

  // The cut id is the one that can be found. Two ids that agree in their first 63 characters would
  // therefore look the same here.
  const ContentVariant* cut = snes_variant_find(long_id.substr(0, 63).c_str());
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(std::strlen(cut->id), 63u);
  EXPECT_EQ(std::strlen(cut->patch_path), 1023u);
  EXPECT_EQ(cut->source_sha256_present, 0);
  EXPECT_EQ(cut->patched_sha256_present, 0);

  // A package gone from the catalog loses its variants at the next commit.
  ASSERT_EQ(snes_mod_runtime_commit_c(rom.c_str()), 1) << last_error();
  EXPECT_NE(snes_variant_find("alt"), nullptr);
  // Taking the package straight out of the catalog leaves its files on disk. The commit before it
  // kept the variants, so their loss after the next commit comes from the missing package and not
  // from committing as such.
  state().packages.erase("a.pkg");
  ASSERT_EQ(snes_mod_runtime_commit_c(rom.c_str()), 1) << last_error();
  EXPECT_EQ(snes_variant_find("alt"), nullptr);
  EXPECT_EQ(snes_variant_find(long_id.substr(0, 63).c_str()), nullptr);
}

TEST_F(mod_commit, activation_runs_resets_then_committed_plugins) {
  // The plugins are registered as b, a, frames and listed in the manifest as b, frames, a. The
  // expected run order a, b, frames matches neither, so it comes from sorting by id.
  ASSERT_EQ(snes_mod_register_activation_plugin("b.plugin", plugin_b), 1);
  ASSERT_EQ(snes_mod_register_activation_plugin("a.plugin", plugin_a), 1);
  ASSERT_EQ(snes_mod_register_activation_plugin("frames", register_frame_two), 1);
  ASSERT_EQ(snes_mod_register_reset_callback(reset_one), 1);
  std::string body;
  for (const char* p : {"b.plugin", "frames", "a.plugin"})
    body += "[[plugin]]\nfeature = \"on\"\nid = \"" + std::string(p) + "\"\n";
  install(dir.path, "a.pkg", "1.0.0",
          manifest("a.pkg", "1.0.0", "[[feature]]\nid = \"on\"\nname = \"On\"\ndefault_enabled = true\n" + body));
  ASSERT_TRUE(init());
  // This callback and the SRAM request are made outside activation. Both must be gone afterwards,
  // so a registration that is meant to last through play has to be made from a plugin's activate
  // function.
  snes_mod_register_frame_callback(frame_one);
  ASSERT_TRUE(snes_mod_request_synthetic_sram_c(2048));
  s_calls.clear();
  snes_mod_runtime_activate_plugins_c();  // nothing committed yet: resets only, lists emptied
  EXPECT_EQ(s_calls, (std::vector<std::string>{"reset"}));
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 0u);
  s_calls.clear();
  snes_mod_runtime_frame_tick_c();
  EXPECT_TRUE(s_calls.empty());

  ASSERT_EQ(snes_mod_runtime_commit_c(rom.c_str()), 1) << last_error();
  snes_mod_runtime_activate_plugins_c();
  // The reset callback runs again on the second activation, so its list is not emptied with the
  // others. It runs before the plugins, which then start from a clean state.
  EXPECT_EQ(s_calls, (std::vector<std::string>{"reset", "a", "b", "activate"}));
  s_calls.clear();
  snes_mod_runtime_frame_tick_c();
  // frame_one was dropped by the first activation, while frame_two was added during the second
  // one, after the lists had been emptied.
  EXPECT_EQ(s_calls, (std::vector<std::string>{"frame2"}));
}

// The rows share one registry and run from top to bottom. The row "new" claims the id "p" for
// plugin_a, and the results of the later rows with that id depend on it, so they cannot be
// reordered freely.
TEST_F(mod_commit, registration_table) {
  struct Row {
    const char* name;
    int (*call)();
    int result;
  } rows[] = {
      {"null id", [] { return snes_mod_register_activation_plugin(nullptr, plugin_a); }, 0},
      {"null function", [] { return snes_mod_register_activation_plugin("p", nullptr); }, 0},
      {"invalid id", [] { return snes_mod_register_activation_plugin("Bad", plugin_a); }, 0},
      {"dot first", [] { return snes_mod_register_activation_plugin(".p", plugin_a); }, 0},
      {"new", [] { return snes_mod_register_activation_plugin("p", plugin_a); }, 1},
      {"same function again", [] { return snes_mod_register_activation_plugin("p", plugin_a); }, 1},
      {"other function", [] { return snes_mod_register_activation_plugin("p", plugin_b); }, 0},
      {"presentation, same function", [] { return snes_mod_register_presentation_plugin("p", plugin_a); }, 1},
      {"presentation, other function", [] { return snes_mod_register_presentation_plugin("p", plugin_b); }, 0},
      {"activation keeps the flag", [] { return snes_mod_register_activation_plugin("p", plugin_a); }, 1},
      {"null frame callback", [] { return snes_mod_register_frame_callback(nullptr); }, 0},
      {"frame callback", [] { return snes_mod_register_frame_callback(frame_one); }, 1},
      {"frame callback again", [] { return snes_mod_register_frame_callback(frame_one); }, 1},
      {"null reset callback", [] { return snes_mod_register_reset_callback(nullptr); }, 0},
      {"null write filter", [] { return snes_mod_register_apu_write_callback(nullptr); }, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(r.call(), r.result) << r.name;
  // The activation row that came after the presentation one did not take the flag back, and the
  // two refused calls with plugin_b left the first function in place.
  EXPECT_TRUE(registered_plugins().at("p").presentation);
  EXPECT_EQ(registered_plugins().at("p").activate, &plugin_a);
  s_calls.clear();
  snes_mod_runtime_frame_tick_c();
  // frame_one was registered twice and both calls returned 1, yet one tick calls it once: a repeat
  // is accepted without being added again.
  EXPECT_EQ(s_calls, (std::vector<std::string>{"frame1"}));
}

TEST_F(mod_commit, synthetic_sram_requests) {
  install(dir.path, "a.pkg", "1.0.0", manifest("a.pkg", "1.0.0"));
  ASSERT_TRUE(init());
  // 1000 and 3072 are not powers of two; 262144 is one but is too large. Once 2048 is granted, a
  // request for 4096 is refused as a conflict, while asking for 2048 again agrees with the grant.
  // The steps build on each other, so their order matters.
  struct Step {
    uint32_t size;
    int granted;
  } steps[] = {{1000, 0}, {3072, 0}, {262144, 0}, {2048, 1}, {4096, 0}, {2048, 1}};
  for (const Step& s : steps) EXPECT_EQ(snes_mod_request_synthetic_sram_c(s.size), s.granted) << s.size;
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 2048u);
  // Activation drops the grant even with nothing committed. That is why 4096, refused a moment
  // ago, is accepted next and 2048 now becomes the conflicting size.
  snes_mod_runtime_activate_plugins_c();
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 0u);
  EXPECT_EQ(snes_mod_request_synthetic_sram_c(4096), 1);
  EXPECT_EQ(snes_mod_request_synthetic_sram_c(2048), 0);
  EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), 4096u);
}

TEST_F(mod_commit, hook_exceptions_end_at_the_boundary) {
  // This filter is first in the list and claims nothing, so the result 1 for 0x2140 shows that the
  // next filter is still asked.
  ASSERT_EQ(snes_mod_register_apu_write_callback(filter_never), 1);
  ASSERT_EQ(snes_mod_register_apu_write_callback(filter_2140), 1);
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 1), 1);
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2141, 1), 0);
  // Clears the hooks so that the throwing filter becomes the first one. Left behind the filter for
  // 0x2140, it would not show what happens to the filters after a throw.
  mod_hooks_reset_for_tests();
  ASSERT_EQ(snes_mod_register_apu_write_callback(filter_throws), 1);
  ASSERT_EQ(snes_mod_register_apu_write_callback(filter_2140), 1);
  testing::internal::CaptureStderr();
  // The exception ends the whole call: the second filter would have claimed this address and made
  // the result 1.
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 1), 0);  // the write goes to the APU
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "mods: snes_mod_runtime_filter_apu_write_c failed: boom\n");
  EXPECT_EQ(last_error(), "Mods are unavailable: boom");
  testing::internal::CaptureStderr();
  // The result is the evidence: had the throwing filter been removed, the one behind it would now
  // answer 1.
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 1), 0);  // still registered
  testing::internal::GetCapturedStderr();

  ASSERT_EQ(snes_mod_register_frame_callback(frame_one), 1);
  ASSERT_EQ(snes_mod_register_frame_callback(frame_throws), 1);
  ASSERT_EQ(snes_mod_register_frame_callback(frame_two), 1);
  s_calls.clear();
  testing::internal::CaptureStderr();
  // Two ticks, each cut short by the exception. The callback ahead of it runs both times, the one
  // behind it not at all, and the message is printed for each tick and not just once.
  snes_mod_runtime_frame_tick_c();
  snes_mod_runtime_frame_tick_c();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "mods: snes_mod_runtime_frame_tick_c failed: tick broke\n"
                                                    "mods: snes_mod_runtime_frame_tick_c failed: tick broke\n");
  EXPECT_EQ(s_calls, (std::vector<std::string>{"frame1", "frame1"}));
}
