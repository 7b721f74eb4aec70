// A guest's side of the netplay mod set: comparing the host's set, adopting
// it, the temporary selection, the row listings, and two peers in two
// processes with their own mods folders.
#include <unistd.h>

#include "mods/mod_provider.h"
#include "mods/mod_set_util.h"
#include "util/atomic_file.h"

using namespace Tessera;
using namespace mods_test;
namespace fs = std::filesystem;

namespace {

// Joins one [[package]] table per row, in the order given. The strings go in unescaped, so a row
// must not contain a quote or a backslash. No [[feature]] table is written, so a state.toml made
// of this text alone leaves features at their manifest defaults, as in SetUp, where alpha comes up
// with turbo on.
std::string packages_state(std::initializer_list<std::pair<std::string, std::string>> rows) {
  std::string s;
  for (const auto& [id, version] : rows) s += "[[package]]\nid = \"" + id + "\"\nversion = \"" + version + "\"\n\n";
  return s;
}

// Result of one check or adopt call. In the cases below 0 means agreement, 1 a missing package, 2
// a wrong version, 3 another difference or a failure, and 4 a local set too long to compare.
struct Checked {
  int32_t code;
  std::string message;
};

Checked check(const char* host) {
  char buf[256];
  // Filled with a non-zero byte so that the call itself has to end the message, an empty one
  // included; the conversion to std::string below reads up to the terminator.
  std::memset(buf, 'x', sizeof buf);
  const int32_t code = snes_mod_runtime_check_set_c(host, buf, sizeof buf);
  return {code, buf};
}

// Fills the buffer as check() does. Unlike check(), this call changes the current selection and,
// on success, saves.
Checked adopt(const char* host) {
  char buf[256];
  std::memset(buf, 'x', sizeof buf);
  const int32_t code = snes_mod_runtime_adopt_set_c(host, buf, sizeof buf);
  return {code, buf};
}

// The guest of most tests: alpha 1 (speed off with two options, turbo on,
// turbo takes an optional picture), beta 1, and skin 1.0 whose
// presentation-only feature is allowlisted.
class mod_set_adopt : public ModTest {
 protected:
  void SetUp() override {
    ModTest::SetUp();
    // For the host lines below: rate accepts 8 and refuses 9, and mode is written as fast when
    // nothing has set it.
    install(dir.path, "alpha", "1",
            manifest("alpha", "1",
                     feature_block("speed", false) + feature_block("turbo", true) +
                         integer_option("speed", "rate", 4, 0, 8) + choice_option("speed", "mode") +
                         "\n[[resource]]\nfeature = \"turbo\"\nid = \"pic\"\nlabel = \"Picture\"\nrequired = false\n",
                     false));
    install(dir.path, "beta", "1", manifest("beta", "1"));
    install(dir.path, "skin", "1.0", skin_manifest());
    // Without this registration skin's claim to be presentation-only would be refused, and its
    // feature would count as simulation-affecting whatever the allowlist says.
    ASSERT_EQ(snes_mod_register_presentation_plugin("skin.draw", draw_plugin), 1);
    // Has to be in place before start(), because initialize is what reads the selection from the
    // file.
    tessera_test::write_text(dir.file("state.toml"), packages_state({{"alpha", "1"}, {"beta", "1"}, {"skin", "1.0"}}));
  }
  // Initializes and allowlists skin.
  void start() {
    // Initialize empties the allowlist, so skin's entry has to be set after it. A failed assertion
    // here returns from start() alone; the calling test goes on.
    ASSERT_TRUE(init());
    snes_mod_runtime_set_cosmetic_allow_c("skin@1.0");
  }
  bool enabled(const char* package, const char* feature) {
    return snes_mod_runtime_feature_enabled_c(package, feature) == 1;
  }
};

}  // namespace

TEST_F(mod_set_adopt, check_codes_and_messages) {
  start();
  // beta has no feature on, speed is off and skin is exempt, which leaves this one line as the
  // local side of the comparisons below.
  ASSERT_EQ(effective(), "alpha@1/turbo\n");
  // A host text that differs is searched line by line for a specific reason: package, version,
  // feature, option, value. When no line gives one, the general message is the answer. The texts
  // have to be equal to the byte, so a missing final newline or another order of the same lines is
  // already a difference.
  struct Case {
    const char* host;
    int32_t code;
    const char* message;
  } cases[] = {
      {"alpha@1/turbo\n", 0, ""},
      {nullptr, 3, "no set supplied"},
      {"alpha@1/turbo", 3, "your selection differs; match the host's"},
      {"(none)\n", 3, "your selection differs; match the host's"},
      {"alpha@1/turbo\nalpha@1/speed\n", 3, "your selection differs; match the host's"},
      {"alpha@1/speed\nalpha@1/turbo\n", 3, "your selection differs; match the host's"},
      // The first failing line decides; later ones are not looked at.
      {"alpha@1/turbo\nghost@1/x\nbeta@2/main\n", 1, "missing mod: ghost"},
      {"beta@2/main\nghost@1/x\n", 2, "beta needs version 2"},
      {"alpha@1/nope\n", 3, "alpha has no feature nope"},
      {"alpha@1/speed bogus=1\n", 3, "alpha has no option bogus"},
      {"alpha@1/speed rate=9\n", 3, "rate=9 not available here"},
      {"alpha@1/speed rate=\n", 3, "rate= not available here"},
      {"alpha@1/speed mode=slower\n", 3, "mode=slower not available here"},
      {"alpha@1/turbo rate=1\n", 3, "alpha has no option rate"},  // options belong to their feature
      // Tokens without "=" and lines without "@" or "/" are passed over.
      {"alpha@1/speed junk rate=8 mode=slow\nnothing here\nalpha-1/x\n", 3, "your selection differs; match the host's"},
      // "\r" is not a line end: it stays in a feature id, or ends the last token.
      {"alpha@1/turbo\r\n", 3, "alpha has no feature turbo\r"},
      {"alpha@1/speed rate=3\r\n", 3, "your selection differs; match the host's"},
  };
  for (const Case& c : cases) {
    const Checked got = check(c.host);
    EXPECT_EQ(got.code, c.code) << (c.host ? c.host : "null");
    EXPECT_EQ(got.message, c.message) << (c.host ? c.host : "null");
  }
  // The version a line names is checked, not the locally selected one.
  install(dir.path, "alpha", "2", manifest("alpha", "2", feature_block("boost", false), false));
  // Starts again so that the runtime sees the version just put on disk. state.toml still selects
  // alpha 1, yet boost is found for alpha@2 and not for alpha@1.
  start();
  EXPECT_EQ(check("alpha@2/boost\n").message, "your selection differs; match the host's");
  EXPECT_EQ(check("alpha@1/boost\n").message, "alpha has no feature boost");
  // Nothing with a null buffer or no capacity.
  EXPECT_EQ(snes_mod_runtime_check_set_c("ghost@1/x", nullptr, 0), 1);
  // The code does not depend on the buffer: ghost is missing, so the result is 1 here too. With
  // capacity 0 not even a terminator is written, which the untouched 'x' shows.
  char one[1] = {'x'};
  EXPECT_EQ(snes_mod_runtime_check_set_c("ghost@1/x", one, 0), 1);
  EXPECT_EQ(one[0], 'x');
}

TEST_F(mod_set_adopt, local_set_size_limit) {
  // One line "big@1/f o=<value>\n", the value stored in the selection.
  fs::remove_all(dir.file("packages"));
  install(dir.path, "big", "1", manifest("big", "1", feature_block("f", true) + choice_option("f", "o"), false));
  // The two lengths on either side of the limit: 4095 characters and a terminator make 4096 bytes,
  // while 4096 characters need one byte more.
  for (size_t total : {4095u, 4096u}) {
    // "big@1/f o=" is 10 characters and the newline is one more, so the value gets 4084 or 4085
    // characters to bring the line to the wanted total.
    const std::string value(total - 11, 'v');
    tessera_test::write_text(dir.file("state.toml"), packages_state({{"big", "1"}}) +
                                                         "[[feature]]\npackage_id = \"big\"\nid = \"f\"\n"
                                                         "enabled = true\n\n[feature.values]\no = \"" +
                                                         value + "\"\n");
    ASSERT_TRUE(init());
    const std::string local = effective();
    // Guards the arithmetic above. If the line format changed, the test would stop here and not
    // report a wrong limit.
    ASSERT_EQ(local.size(), total);
    // At 4096 the answer is 4 even for a host text identical to the local one, because the local
    // set is what does not fit.
    const bool compared = total < 4096;
    EXPECT_EQ(check(local.c_str()).code, compared ? 0 : 4) << total;
    // A short host text gets the same refusal, so the host's length is not what causes code 4.
    const Checked other = check("(none)\n");
    EXPECT_EQ(other.code, compared ? 3 : 4) << total;
    EXPECT_EQ(other.message, compared ? "your selection differs; match the host's"
                                      : "local mod set too large to compare");
  }
}

TEST_F(mod_set_adopt, adoption_switches_to_the_host_set_and_saves_it) {
  start();
  // The line is deliberately not in the form the runtime prints: rate stands before mode, and junk
  // has no "=", so it is passed over. The resulting set has its options sorted by id and no trace
  // of junk.
  const Checked got = adopt("alpha@1/speed rate=6 junk mode=slow\n");
  EXPECT_EQ(got.code, 0);
  EXPECT_EQ(got.message, "");
  EXPECT_EQ(effective(), "alpha@1/speed mode=slow rate=6\n");
  EXPECT_EQ(check("alpha@1/speed mode=slow rate=6\n").code, 0);
  // The allowlisted presentation feature kept its state.
  EXPECT_TRUE(enabled("skin", "look"));
  // The host's set replaces the local one and is not merged into it: turbo is on by default in the
  // manifest but is not named by the host, so it goes off.
  EXPECT_FALSE(enabled("alpha", "turbo"));
  // What was saved reads back as the same set.
  ASSERT_TRUE(init());
  // Initialize has emptied the allowlist. Without this call skin's feature would show up in the
  // set as a second line.
  snes_mod_runtime_set_cosmetic_allow_c("skin@1.0");
  EXPECT_EQ(effective(), "alpha@1/speed mode=slow rate=6\n");
  EXPECT_TRUE(enabled("skin", "look"));
  // Without the allowlist the presentation feature is switched off as well.
  snes_mod_runtime_set_cosmetic_allow_c("");
  // skin now counts as simulation-affecting and the host's line does not name it, so the local set
  // can equal the host's only with look switched off.
  EXPECT_EQ(adopt("alpha@1/speed mode=slow rate=6\n").code, 0);
  EXPECT_FALSE(enabled("skin", "look"));
}

TEST_F(mod_set_adopt, failed_adoptions_leave_state_toml_as_it_was) {
  // In these cases a missing package or a wrong version is found before anything changes, while an
  // unknown feature or value is found during the switch. In the fourth case the first line names a
  // valid feature and value, and the second line then fails.
  struct Case {
    const char* host;
    int32_t code;
    const char* message;
    bool changed;  // the current selection was changed before the failure
  } cases[] = {
      {nullptr, 3, "no set supplied", false},
      {"ghost@1/x\n", 1, "missing mod: ghost", false},
      {"beta@2/main\n", 2, "beta needs version 2", false},
      {"alpha@1/speed rate=2\nalpha@1/nope\n", 3, "could not enable alpha/nope", true},
      {"alpha@1/speed rate=9\n", 3, "could not set rate=9", true},
  };
  for (const Case& c : cases) {
    // Reads the file again for each case, because the previous failure may have left features
    // switched off in memory.
    start();
    // Taken after start(), so the comparison covers what adopt() does and nothing that initialize
    // might do to the file.
    const std::string before = state_file();
    const Checked got = adopt(c.host);
    EXPECT_EQ(got.code, c.code) << (c.host ? c.host : "null");
    EXPECT_EQ(got.message, c.message) << (c.host ? c.host : "null");
    EXPECT_EQ(state_file(), before) << (c.host ? c.host : "null");
    // Local simulation-affecting features were switched off before the
    // failing line; the changes stay in memory, unsaved.
    EXPECT_EQ(enabled("alpha", "turbo"), !c.changed) << (c.host ? c.host : "null");
  }
  // A failed save: the helper's reason, and the file untouched.
  start();
  const std::string before = state_file();
  // Makes the rename step of the atomic write fail. The set itself is valid, so the adoption gets
  // as far as saving. The setting is taken back right after the call, since it would otherwise hit
  // later saves as well.
  atomic_file_fail_step_for_tests(kAtomicStepRename);
  const Checked got = adopt("alpha@1/speed\n");
  atomic_file_fail_step_for_tests(kAtomicStepNone);
  EXPECT_EQ(got.code, 3);
  EXPECT_EQ(got.message, last_error());
  // rfind with position 0 can match nowhere but at the start, so a result of 0 means that the
  // message begins with this text.
  EXPECT_EQ(got.message.rfind("cannot publish mod state", 0), 0u) << got.message;
  EXPECT_EQ(state_file(), before);
}

TEST_F(mod_set_adopt, passed_on_messages_are_cut_to_95_bytes) {
  start();
  // "missing mod: " is 13 characters, so with 90 more the message has 103. check() delivers it
  // whole, while adopt() passes on the first 95, which leaves 82 of the 90 letters.
  const std::string id(90, 'g');
  const std::string host = id + "@1/x\n";
  EXPECT_EQ(check(host.c_str()).message, "missing mod: " + id);
  const Checked got = adopt(host.c_str());
  EXPECT_EQ(got.code, 1);
  EXPECT_EQ(got.message, ("missing mod: " + id).substr(0, 95));
}

TEST_F(mod_set_adopt, temporary_selection_round_trip) {
  EXPECT_EQ(snes_mod_runtime_begin_temporary_c(), 0) << "not initialized";
  start();
  RecompLauncherCModProvider* provider = snes_mod_runtime_launcher_provider_c();
  // The user's own selection, saved as it stands.
  ASSERT_TRUE(save_state(state()));
  // Read after a save by the runtime. The text from SetUp has no [[feature]] tables, while a save
  // writes them, so the hand-written file would not equal a later save of the same selection.
  const std::string own_file = state_file();
  // From here until the end call the user's selection is kept as a copy, and saves write that copy
  // instead of the current selection. That is why the adoption below, which saves, leaves the file
  // equal to own_file.
  ASSERT_EQ(snes_mod_runtime_begin_temporary_c(), 1);
  ASSERT_EQ(adopt("alpha@1/speed rate=2\n").code, 0);
  EXPECT_EQ(effective(), "alpha@1/speed mode=fast rate=2\n");
  // The file keeps the user's own selection while the host's set is in use.
  EXPECT_EQ(state_file(), own_file);
  // A path chosen during the match survives its end.
  const std::string pic = dir.file("pic.png");
  // turbo is off in the host's set at this point, but its path can still be set. The path is
  // merely recorded; the test creates no pic.png.
  ASSERT_EQ(provider->feature_resource_set_path(nullptr, "alpha", "turbo", "pic", pic.c_str()), 1);
  ASSERT_TRUE(save_state(state())) << last_error();
  EXPECT_NE(state_file().find(pic), std::string::npos);
  // The saved file has the new path and still has turbo on. The path has gone into the kept copy,
  // while the feature states of the match have not.
  EXPECT_NE(state_file().find("id = \"turbo\"\nenabled = true"), std::string::npos) << state_file();

  // Puts the kept copy back as the current selection, drops the copy and the temporary flag, and
  // empties the allowlist.
  snes_mod_runtime_end_temporary_c();
  EXPECT_FALSE(state().temporary);
  EXPECT_TRUE(state().saved_selection.empty());
  // The user's own selection again; the allowlist is empty, so skin counts.
  EXPECT_EQ(effective(), "alpha@1/turbo\nskin@1.0/look\n");
  EXPECT_EQ(state().selection["alpha"].features["turbo"].resources["pic"], pic);
  EXPECT_EQ(snes_mod_runtime_get_cosmetic_allow_c(nullptr, 0), 0);
  // The committed validation is ok and lists no plugins, although look is on again in the restored
  // selection.
  EXPECT_TRUE(state().committed_validation.ok);
  EXPECT_TRUE(state().committed_validation.plugins.empty());
  snes_mod_runtime_end_temporary_c();  // not active: nothing happens
  EXPECT_EQ(effective(), "alpha@1/turbo\nskin@1.0/look\n");
}

TEST_F(mod_set_adopt, second_begin_keeps_the_first_copy) {
  start();
  RecompLauncherCModProvider* provider = snes_mod_runtime_launcher_provider_c();
  ASSERT_EQ(snes_mod_runtime_begin_temporary_c(), 1);
  // Makes the current selection differ from the first copy, so the result shows which of the two
  // is restored.
  ASSERT_EQ(provider->feature_enable(nullptr, "alpha", "turbo", 0), 1);
  // Succeeds without copying again. A fresh copy would hold turbo switched off, and the end call
  // would then restore that instead of the user's own state.
  ASSERT_EQ(snes_mod_runtime_begin_temporary_c(), 1);
  snes_mod_runtime_end_temporary_c();
  EXPECT_TRUE(enabled("alpha", "turbo"));
}

TEST_F(mod_set_adopt, plan_rows) {
  const std::string long_id(96, 'c');
  // Three ids of 90 characters and two commas make 272, more than the 191 characters the row's
  // feature list can show. The first letters differ so that the order is visible.
  const std::string f90a = "a" + std::string(89, 'x'), f90b = "b" + std::string(89, 'x'),
                    f90c = "c" + std::string(89, 'x');
  install(dir.path, "many", "2",
          named(manifest("many", "2", feature_block(f90a, true) + feature_block(f90b, true) + feature_block(f90c, true),
                         false),
                "many", std::string(63, 'N')));
  // A name that is one character too long costs the row its name but not its place, unlike an id
  // that is too long.
  install(dir.path, "wide", "1", named(manifest("wide", "1", feature_block("on", true), false), "wide",
                                       std::string(64, 'W')));
  install(dir.path, long_id, "1", manifest(long_id, "1", feature_block("on", true), false));
  tessera_test::write_text(dir.file("state.toml"),
                           packages_state({{"alpha", "1"}, {"beta", "1"}, {"skin", "1.0"}, {"many", "2"},
                                           {"wide", "1"}, {long_id, "1"}}));
  start();
  // The package with the 96-character id is part of the effective set, so its absence from the
  // rows below is due to the field size alone.
  ASSERT_EQ(effective(), "alpha@1/turbo\n" + long_id + "@1/on\nmany@2/" + f90a + "\nmany@2/" + f90b +
                             "\nmany@2/" + f90c + "\nwide@1/on\n");
  SnesModSetRow rows[8];
  // A pattern other than zero tells bytes the call cleared from bytes it left alone.
  std::memset(rows, 0xAA, sizeof rows);
  // beta (nothing on), skin (exempt) and the 96-character id get no row.
  ASSERT_EQ(snes_mod_runtime_plan_rows_c(rows, 8), 3);
  EXPECT_STREQ(rows[0].id, "alpha");
  EXPECT_STREQ(rows[0].version, "1");
  EXPECT_STREQ(rows[0].name, "alpha");
  EXPECT_STREQ(rows[0].features, "turbo");
  EXPECT_STREQ(rows[1].id, "many");
  EXPECT_EQ(std::string(rows[1].name), std::string(63, 'N'));
  // The first two ids with their commas take 182 characters, so 9 of the third remain: its 'c' and
  // eight 'x'. The list is cut in the middle of an id, not at a comma.
  EXPECT_EQ(std::string(rows[1].features), (f90a + "," + f90b + "," + f90c).substr(0, 191));
  EXPECT_STREQ(rows[2].id, "wide");
  EXPECT_EQ(rows[2].features, std::string("on"));
  // Zero-filled before filling: a name of 64 bytes leaves the field all zero.
  const SnesModSetRow zero{};
  EXPECT_EQ(std::memcmp(rows[2].name, zero.name, sizeof zero.name), 0);
  // "turbo" and its terminator take 6 bytes; from there to the end of the field everything has to
  // be zero.
  EXPECT_EQ(std::memcmp(rows[0].features + 6, zero.features + 6, sizeof zero.features - 6), 0);
  EXPECT_EQ(static_cast<unsigned char>(rows[3].id[0]), 0xAA) << "rows past the result are untouched";

  // The result is the number of rows written, not the number available, so a caller cannot tell
  // from it that rows were left out.
  EXPECT_EQ(snes_mod_runtime_plan_rows_c(rows, 1), 1);
  EXPECT_EQ(snes_mod_runtime_plan_rows_c(rows, 0), 0);
  EXPECT_EQ(snes_mod_runtime_plan_rows_c(nullptr, 8), 0);
  // The version the selection records, even one that is not installed.
  tessera_test::write_text(dir.file("state.toml"), packages_state({{"alpha", "0.9"}}));
  ASSERT_TRUE(init());
  // A capacity of 1 limits the test to alpha, which comes first by id; packages the file does not
  // name may follow it.
  ASSERT_EQ(snes_mod_runtime_plan_rows_c(rows, 1), 1);
  EXPECT_STREQ(rows[0].id, "alpha");
  EXPECT_STREQ(rows[0].version, "0.9");
}

TEST_F(mod_set_adopt, installed_rows) {
  const std::string long_id(96, 'c');
  const std::string long_version(32, '7');
  install(dir.path, "zeta", "1.9", manifest("zeta", "1.9"));
  // The display name is taken from each version's own manifest, so the two zeta rows carry
  // different names.
  install(dir.path, "zeta", "1.10", named(manifest("zeta", "1.10"), "zeta", "Zeta"));
  install(dir.path, "zeta", long_version, manifest("zeta", long_version));
  install(dir.path, long_id, "1", manifest(long_id, "1"));
  SnesModSetRow rows[8];
  EXPECT_EQ(snes_mod_runtime_installed_rows_c(rows, 8), 0) << "not initialized";
  tessera_test::write_text(dir.file("state.toml"), "");
  ASSERT_TRUE(init());
  std::memset(rows, 0xAA, sizeof rows);
  // The engine-owned package, the 96-character id and the 32-character
  // version get no row; an empty selection does not matter.
  ASSERT_EQ(snes_mod_runtime_installed_rows_c(rows, 8), 5);
  // Rows are ordered by id, then by version in byte order: 1.10 comes before 1.9 because '1' is
  // less than '9' in the third character.
  const char* want[][3] = {
      {"alpha", "1", "alpha"}, {"beta", "1", "beta"}, {"skin", "1.0", "skin"}, {"zeta", "1.10", "Zeta"},
      {"zeta", "1.9", "zeta"}};
  const SnesModSetRow zero{};
  for (int i = 0; i < 5; i++) {
    EXPECT_STREQ(rows[i].id, want[i][0]) << i;
    EXPECT_STREQ(rows[i].version, want[i][1]) << i;
    EXPECT_STREQ(rows[i].name, want[i][2]) << i;
    // This listing tells what is installed, not what is on, so the feature field stays zero even
    // for alpha, whose turbo is on by default.
    EXPECT_EQ(std::memcmp(rows[i].features, zero.features, sizeof zero.features), 0) << i;
  }
  ASSERT_EQ(snes_mod_runtime_installed_rows_c(rows, 2), 2);
  EXPECT_STREQ(rows[1].id, "beta");
  // A negative capacity gives no rows, just as 0 does for the plan rows.
  EXPECT_EQ(snes_mod_runtime_installed_rows_c(rows, -1), 0);
}

// Two processes, each with its own mods folder and its own runtime. The host
// hands over its set and a package blob through files; the guest, lacking
// the package, installs it, plays the match in a temporary selection and
// comes back to its own.
TEST(mod_set_peers, two_processes_agree_on_one_set) {
  // wire stands in for the network: the host's process writes the set, the blob and the digest
  // there, and the guest's process reads them.
  tessera_test::TempDir host_dir, guest_dir, wire;
  // rules is off by default, so it is in the host's set only because state.toml below switches it
  // on, with 5 laps in place of the default.
  install(host_dir.path, "gamma", "3",
          manifest("gamma", "3", feature_block("rules", false) + integer_option("rules", "laps", 3, 1, 9), false));
  // A file besides the manifest, so that the blob and its digest cover package content as well.
  tessera_test::write_text(host_dir.file("packages/gamma/3/track.bin"), "track data");
  tessera_test::write_text(host_dir.file("state.toml"),
                           packages_state({{"gamma", "3"}}) +
                               "[[feature]]\npackage_id = \"gamma\"\nid = \"rules\"\nenabled = true\n\n"
                               "[feature.values]\nlaps = \"5\"\n");
  install(guest_dir.path, "alpha", "1", manifest("alpha", "1", feature_block("turbo", true), false));
  const std::string guest_state = packages_state({{"alpha", "1"}});
  tessera_test::write_text(guest_dir.file("state.toml"), guest_state);

  // Inside a child a failed check ends the process with its reason.
  auto require = [](bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "peer check failed: %s\n", what.c_str());
    std::fflush(stderr);
    _exit(1);
  };
  auto init_at = [](const std::string& folder) {
    return snes_mod_runtime_initialize_c(folder.c_str(), kGame.c_str(), stock_sha().c_str()) == 1;
  };

  // The host runs to its end before the guest starts, so the files in wire are complete when they
  // are read and no synchronisation is needed.
  const tessera_test::ChildResult host = tessera_test::run_child(
      [&] {
        require(init_at(host_dir.path), "host initialize");
        const std::string set = effective();
        require(set == "gamma@3/rules laps=5\n", "host set " + set);
        tessera_test::write_text(wire.file("set.txt"), set);
        uint8_t* blob = nullptr;
        uint32_t size = 0;
        char digest[65], error[256];
        require(snes_mod_runtime_export_package_c("gamma", "3", &blob, &size, digest, sizeof digest, error,
                                                  sizeof error) == 1,
                std::string("export: ") + error);
        // The blob is binary and may contain zero bytes, so its size is passed along. The copy has
        // to be made before the runtime's buffer is given back on the next line.
        tessera_test::write_text(wire.file("gamma.blob"), std::string(reinterpret_cast<char*>(blob), size));
        snes_mod_runtime_free_blob_c(blob);
        char own[65];
        require(snes_mod_runtime_package_digest_c("gamma", "3", own, sizeof own) == 1 &&
                    std::string(own) == digest,
                "the digest query agrees with the export");
        tessera_test::write_text(wire.file("digest.txt"), digest);
      },
      20);
  ASSERT_FALSE(host.timed_out);
  // Fatal, because without the host's files the guest's run would say nothing.
  ASSERT_TRUE(host.exited_with(0)) << host.err;

  const tessera_test::ChildResult guest = tessera_test::run_child(
      [&] {
        require(init_at(guest_dir.path), "guest initialize");
        const std::string own = effective();
        require(own == "alpha@1/turbo\n", "guest's own set " + own);
        const std::string set = tessera_test::read_text(wire.file("set.txt"));
        const std::string blob = tessera_test::read_text(wire.file("gamma.blob"));
        const std::string digest = tessera_test::read_text(wire.file("digest.txt"));
        // The guest's process starts from the parent's memory, not from the host's, so nothing of
        // the host's runtime is present here.
        require(state().packages.count("gamma") == 0, "the guest lacks gamma");

        Checked first = check(set.c_str());
        require(first.code == 1 && first.message == "missing mod: gamma", "first check: " + first.message);
        char id[32], version[32], error[256];
        require(snes_mod_runtime_install_blob_c(reinterpret_cast<const uint8_t*>(blob.data()), uint32_t(blob.size()),
                                                digest.c_str(), id, sizeof id, version, sizeof version, error,
                                                sizeof error) == 1,
                std::string("blob install: ") + error);
        require(std::string(id) == "gamma" && std::string(version) == "3", "installed gamma 3");
        char got[65];
        require(snes_mod_runtime_package_digest_c("gamma", "3", got, sizeof got) == 1 && std::string(got) == digest,
                "the receiver computes the sender's digest");
        // Installing a package leaves the selection file alone.
        require(tessera_test::read_text(guest_dir.file("state.toml")) == guest_state, "state.toml before the match");

        // Has to come before adopt(), which saves: without it the host's set would be written over
        // the guest's own selection.
        require(snes_mod_runtime_begin_temporary_c() == 1, "begin");
        Checked adopted = adopt(set.c_str());
        require(adopted.code == 0 && adopted.message.empty(), "adopt: " + adopted.message);
        Checked again = check(set.c_str());
        require(again.code == 0 && again.message.empty(), "second check: " + again.message);
        require(effective() == set, "playing the host's set");
        const std::string during = tessera_test::read_text(guest_dir.file("state.toml"));
        // The original text had no [[feature]] table, so finding one for turbo also shows that the
        // adoption did save, and that it saved the kept copy.
        require(during.find("id = \"turbo\"\nenabled = true") != std::string::npos &&
                    during.find("id = \"rules\"\nenabled = true") == std::string::npos &&
                    during.find("laps") == std::string::npos,
                "state.toml holds the guest's own selection during the match:\n" + during);

        snes_mod_runtime_end_temporary_c();
        require(effective() == own, "own set after the match: " + effective());
        // Compared with the text read during the match, not with guest_state, because the save
        // made by the adoption has already rewritten the file.
        require(tessera_test::read_text(guest_dir.file("state.toml")) == during, "ending saves nothing");
        // What a restart reads is the guest's own selection too.
        require(init_at(guest_dir.path), "guest initialize again");
        // gamma is still installed, but rules is off by default, so the restart adds no line for
        // it.
        require(effective() == own, "own set after a restart: " + effective());
      },
      20);
  ASSERT_FALSE(guest.timed_out);
  EXPECT_TRUE(guest.exited_with(0)) << guest.err;
}
