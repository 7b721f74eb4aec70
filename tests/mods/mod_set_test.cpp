// The local facts of a netplay mod set: the effective set text, the exempt
// and unapproved lists, presentation-only claims and the allowlist, package
// digests and their memo, the installed-package query and missing files.
#include <unistd.h>

#include <cctype>

#include "mods/mod_archive.h"
#include "mods/mod_provider.h"
#include "mods/mod_set_util.h"

using namespace Tessera;
using namespace mods_test;
namespace fs = std::filesystem;

namespace {

// std::toupper is undefined for negative values other than EOF, and char may be signed, hence the
// cast. Used to show that a digest pin may be written in capitals.
std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

using LengthFn = int32_t (*)(char*, uint32_t);

class mod_set : public ModTest {
 protected:
  // The whole text of a listing; checks that the result is its length.
  static std::string listing(LengthFn fn) {
    // Has to be larger than the listings under test. The functions return the full length even
    // when they cut the text, so a cut listing would fail the length comparison below.
    char buf[8192];
    std::memset(buf, 'x', sizeof buf);
    const int32_t n = fn(buf, sizeof buf);
    EXPECT_EQ(n, int32_t(std::strlen(buf)));
    return buf;
  }
  static std::string effective() { return listing(snes_mod_runtime_effective_set_c); }
  static std::string exempted() { return listing(snes_mod_runtime_exempted_packages_c); }
  static std::string unapproved() { return listing(snes_mod_runtime_unapproved_cosmetics_c); }
  static std::string digest(const char* id, const char* version, int* result = nullptr) {
    // Begins non-empty, so an empty string returned after a failed query proves that the call
    // itself cleared the buffer.
    char buf[65] = "x";
    const int r = snes_mod_runtime_package_digest_c(id, version, buf, sizeof buf);
    if (result) *result = r;
    return buf;
  }
  // Installs skin 1.0, registers its plugin as a presentation plugin and
  // selects it.
  fs::path add_skin() {
    // The caller gets the package folder back and can add files to it before initialize looks at
    // the package.
    const fs::path root = install(dir.path, "skin", "1.0", skin_manifest());
    // EXPECT and not ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(snes_mod_register_presentation_plugin("skin.draw", draw_plugin), 1);
    select("skin", "1.0");
    return root;
  }
  // Appends to state.toml and leaves the running runtime as it is, so it takes effect with the
  // next init().
  void select(const std::string& id, const std::string& version) {
    tessera_test::write_text(dir.file("state.toml"), state_file() + "\n[[package]]\nid = \"" + id +
                                                         "\"\nversion = \"" + version + "\"\n");
  }
};

}  // namespace

TEST_F(mod_set, empty_walks) {
  // What an empty selection has to give. The effective set is then the 7 characters "(none)\n" and
  // not an empty text, so it can be compared with a host's set like any other, while the other two
  // listings are empty.
  auto expect_empty = [](const char* when) {
    char buf[16] = "x";
    EXPECT_EQ(snes_mod_runtime_effective_set_c(buf, sizeof buf), 7) << when;
    EXPECT_STREQ(buf, "(none)\n") << when;
    EXPECT_EQ(snes_mod_runtime_exempted_packages_c(buf, sizeof buf), 0) << when;
    EXPECT_STREQ(buf, "") << when;
    EXPECT_EQ(snes_mod_runtime_unapproved_cosmetics_c(buf, sizeof buf), 0) << when;
    EXPECT_EQ(snes_mod_runtime_effective_set_c(nullptr, 0), 7) << when;
    // Two sides without mods agree, and this holds even before initialize.
    EXPECT_EQ(snes_mod_runtime_check_set_c("(none)\n", buf, sizeof buf), 0) << when;
    EXPECT_STREQ(buf, "") << when;
  };
  expect_empty("before initialize");
  ASSERT_TRUE(init());
  expect_empty("nothing installed");
  // The walks go by the selection: an installed package without an entry
  // there adds nothing, even with a feature on by default.
  install(dir.path, "solo", "1", manifest("solo", "1", feature_block("on", true), false));
  // Initialize gives solo a selection entry although state.toml names no package. The test
  // therefore has to erase the entry by hand to reach an installed package without one.
  ASSERT_TRUE(init());
  EXPECT_EQ(effective(), "solo@1/on\n");
  state().selection.erase("solo");
  expect_empty("no selection entry");
  // The walks above must not have created the entry again while looking for it.
  EXPECT_EQ(state().selection.count("solo"), 0u);
}

TEST_F(mod_set, effective_set_line_sorts_options_and_fills_defaults) {
  // rate comes before mode in the manifest; the line sorts them by id, and
  // mode, never set, is written with its default.
  install(dir.path, "alpha", "7",
          manifest("alpha", "7",
                   feature_block("speed", false) + feature_block("idle", false) + integer_option("speed", "rate", 1, 0, 8) +
                       choice_option("speed", "mode", "fast") + integer_option("idle", "zzz", 1, 0, 8),
                   false));
  // Sets rate and nothing else, so mode has to come from the manifest and idle stays at its
  // default.
  tessera_test::write_text(dir.file("state.toml"),
                           "[[package]]\nid = \"alpha\"\nversion = \"7\"\n\n"
                           "[[feature]]\npackage_id = \"alpha\"\nid = \"speed\"\nenabled = true\n\n"
                           "[feature.values]\nrate = \"3\"\n");
  ASSERT_TRUE(init());
  const std::string want = "alpha@7/speed mode=fast rate=3\n";
  EXPECT_EQ(effective(), want);

  // A small buffer gets a cut, terminated text and the full length.
  for (uint32_t capacity : {1u, 2u, 10u, uint32_t(want.size()), uint32_t(want.size() + 1)}) {
    // One byte more than the capacity passed to the call; it serves as a guard and has to remain
    // 'x'.
    std::vector<char> buf(capacity + 1, 'x');
    EXPECT_EQ(snes_mod_runtime_effective_set_c(buf.data(), capacity), int32_t(want.size())) << capacity;
    EXPECT_EQ(std::string(buf.data()), want.substr(0, capacity - 1)) << capacity;
    EXPECT_EQ(buf[capacity], 'x') << "wrote past the capacity " << capacity;
  }
  // The walk leaves the defaults it decided with in the selection.
  EXPECT_FALSE(state().selection["alpha"].features["idle"].enabled);
  // The recorded state is the manifest's default and not a choice of the user, because no
  // [[feature]] table names idle.
  EXPECT_FALSE(state().selection["alpha"].features["idle"].explicitly_set);
}

TEST_F(mod_set, effective_set_prints_the_recorded_version_of_a_fallback) {
  // The selection names 9, which is not installed: features and defaults come
  // from 8 (the greatest installed), the line still says 9.
  install(dir.path, "alpha", "7", manifest("alpha", "7", feature_block("old", true), false));
  // The two versions have different features, so the printed line tells which manifest was used:
  // falling back to 7 would give old instead of speed.
  install(dir.path, "alpha", "8",
          manifest("alpha", "8", feature_block("speed", true) + choice_option("speed", "mode", "slow"), false));
  select("alpha", "9");
  ASSERT_TRUE(init());
  EXPECT_EQ(effective(), "alpha@9/speed mode=slow\n");
  // The fallback is not written back: the selection still names the version the user chose.
  EXPECT_EQ(state().selection["alpha"].version, "9");
}

TEST_F(mod_set, allowlisted_presentation_package_is_exempt) {
  add_skin();
  ASSERT_TRUE(init());
  // Not on the allowlist: the claim holds, so the feature is unapproved and
  // counts as simulation-affecting.
  EXPECT_EQ(effective(), "skin@1.0/look\n");
  // The feature stands in both lists at once: it takes part in the comparison with the host until
  // its package is allowed.
  EXPECT_EQ(unapproved(), "skin@1.0/look\n");
  EXPECT_EQ(exempted(), "");

  snes_mod_runtime_set_cosmetic_allow_c("skin@1.0");
  EXPECT_EQ(effective(), "(none)\n");
  EXPECT_EQ(unapproved(), "");
  // Once allowed, the feature leaves both lists above, and its package appears here with the
  // digest of its content, so others can see exactly what was exempted.
  EXPECT_EQ(exempted(), "skin@1.0#" + digest("skin", "1.0") + "\n");
  EXPECT_EQ(digest("skin", "1.0").size(), 64u);

  // Setting a list replaces the former one and does not add to it, so skin is no longer allowed.
  snes_mod_runtime_set_cosmetic_allow_c("other@1.0");
  EXPECT_EQ(effective(), "skin@1.0/look\n");
  EXPECT_EQ(unapproved(), "skin@1.0/look\n");
}

TEST_F(mod_set, claims_of_unclassified_plugins_are_refused) {
  // Installed and selected by hand, because add_skin() would register the plugin as a presentation
  // plugin, which is the very thing these cases lack.
  install(dir.path, "skin", "1.0", skin_manifest());
  select("skin", "1.0");
  struct Case {
    const char* name;
    int (*register_fn)(const char*, SnesModActivationFn);
  } cases[] = {
      {"not registered", nullptr},
      {"activation plugin", snes_mod_register_activation_plugin},
  };
  for (const Case& c : cases) {
    // Drops the registrations left by the previous case or test, so that the plugin is known in
    // the way this case says or not at all.
    mod_hooks_reset_for_tests();
    if (c.register_fn) {
      ASSERT_EQ(c.register_fn("skin.draw", draw_plugin), 1);
    }
    ASSERT_TRUE(init());
    // skin is on the allowlist in both cases, so the refusal comes from the claim and not from a
    // lack of permission.
    snes_mod_runtime_set_cosmetic_allow_c("skin@1.0");
    // Starts after the allowlist call, which prints a line of its own that would spoil the
    // comparison below.
    testing::internal::CaptureStderr();
    EXPECT_EQ(effective(), "skin@1.0/look\n") << c.name;
    // A refused claim is not offered for approval, as an allowlist entry would not help it; the
    // feature merely counts as simulation-affecting.
    EXPECT_EQ(unapproved(), "") << c.name;
    EXPECT_EQ(exempted(), "") << c.name;
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line =
        "mods: skin/look claims presentation_only, but this build does not classify plugin 'skin.draw' as "
        "presentation -- the claim is refused and the feature is treated as simulation-affecting\n";
    // Once per listing.
    EXPECT_EQ(err, line + line + line) << c.name;
  }
}

TEST_F(mod_set, claim_walk_looks_at_file_names_only) {
  // Lies beside the packages folder, so the links made below lead to targets outside the package.
  const fs::path outside = fs::path(dir.path) / "outside";
  fs::create_directories(outside / "folder");
  tessera_test::write_text((outside / "data.bin").string(), "x");
  tessera_test::write_text((outside / "folder" / "data.bin").string(), "x");
  // shape alters the installed package before initialize. The cases show what counts as a file
  // beyond the manifest: manifest.toml is passed by name at whatever depth and with whatever
  // content, and an empty file counts like a full one. A link to a file counts too, but a linked
  // folder is not searched.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> shape;
    bool admissible;
  } cases[] = {
      {"manifest only", [](const fs::path&) {}, true},
      {"manifest.toml in a subfolder and an empty folder",
       [](const fs::path& r) {
         fs::create_directories(r / "a" / "b");
         fs::create_directories(r / "empty");
         tessera_test::write_text((r / "a" / "b" / "manifest.toml").string(), "x");
       },
       true},
      {"extra file at depth",
       [](const fs::path& r) {
         fs::create_directories(r / "a" / "b");
         tessera_test::write_text((r / "a" / "b" / "c.bin").string(), "");
       },
       false},
      {"link to a file", [&](const fs::path& r) { fs::create_symlink(outside / "data.bin", r / "data.lnk"); }, false},
      {"link to a folder with files is not entered",
       [&](const fs::path& r) { fs::create_directory_symlink(outside / "folder", r / "folder.lnk"); }, true},
      {"dangling link is passed over", [&](const fs::path& r) { fs::create_symlink(r / "gone", r / "gone.lnk"); },
       true},
  };
  for (const Case& c : cases) {
    // Each case needs an untouched package folder and a fresh registration, because add_skin()
    // installs and registers again.
    fs::remove_all(fs::path(dir.path) / "packages");
    mod_hooks_reset_for_tests();
    c.shape(add_skin());
    ASSERT_TRUE(init());
    snes_mod_runtime_set_cosmetic_allow_c("skin@1.0");
    testing::internal::CaptureStderr();
    const std::string first = effective();
    // Asked twice because the second answer comes from the remembered verdict and has to agree
    // with the first, message included.
    const std::string second = effective();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first, c.admissible ? "(none)\n" : "skin@1.0/look\n") << c.name;
    EXPECT_EQ(second, first) << c.name;
    // The refusal is told on every evaluation, also from the memo.
    const std::string line = "mods: skin claims presentation_only but ships files beyond its manifest -- the claim "
                             "is refused\n";
    EXPECT_EQ(err, c.admissible ? "" : line + line) << c.name;
  }
}

TEST_F(mod_set, claim_verdicts_of_changes_by_others_stay_until_initialize) {
  const fs::path root = add_skin();
  ASSERT_TRUE(init());
  snes_mod_runtime_set_cosmetic_allow_c("skin@1.0");
  // This walk is what stores the verdict. Without it the later file would be seen at the next
  // question and the test would show nothing.
  EXPECT_EQ(effective(), "(none)\n");
  // Written behind the runtime's back. The stored verdict stands, so the package remains exempt
  // although it now holds a file beyond its manifest.
  tessera_test::write_text((root / "late.bin").string(), "x");
  EXPECT_EQ(effective(), "(none)\n");
  ASSERT_TRUE(init());
  // Initialize has emptied the allowlist as well. With the entry set again, the changed result is
  // due to the new file and not to a missing permission.
  snes_mod_runtime_set_cosmetic_allow_c("skin@1.0");
  // Captured just to keep the refusal message out of the test output; the text is not examined
  // here.
  testing::internal::CaptureStderr();
  EXPECT_EQ(effective(), "skin@1.0/look\n");
  testing::internal::GetCapturedStderr();
}

TEST_F(mod_set, allowlist_entries) {
  add_skin();
  ASSERT_TRUE(init());
  // Asked after init(), since the digest query fails before initialize.
  const std::string d = digest("skin", "1.0");
  ASSERT_EQ(d.size(), 64u);
  // Has the length of a digest but is not skin's, so it can fail by its value and not by its form.
  const std::string wrong = std::string(64, '0');
  // Entries are separated by ';' and may carry a digest after '#'. White space around an entry or
  // a digest is ignored, but not within "id@version". The digest may be in capitals, whereas the
  // id is compared with case and the version as exact text, so 1.0.0 and 1 do not stand for 1.0. A
  // pin of 63 or 65 characters does not match, and an empty one counts as no pin.
  struct Case {
    std::string list;
    bool allowed;
  } cases[] = {
      {"", false},
      {"skin@1.0", true},
      {"  skin@1.0\t;  ", true},
      {";;other@1.0 ; skin@1.0 # " + upper(d) + " \n", true},
      {"\tskin@1.0\r#\f" + d + "\v", true},
      {"skin@1.0#", true},
      {"skin@1.0#" + wrong + ";skin@1.0", true},  // a wrong pin only moves on
      {"skin@1.0#" + wrong, false},
      {"skin@1.0#" + d.substr(1), false},
      {"skin@1.0#" + d + "0", false},
      {"Skin@1.0", false},
      {"skin@1.0.0;skin@1;skin", false},
      {"skin @1.0", false},
  };
  for (const Case& c : cases) {
    // No initialize between the cases: a new list applies from the next walk on.
    snes_mod_runtime_set_cosmetic_allow_c(c.list.c_str());
    EXPECT_EQ(effective(), c.allowed ? "(none)\n" : "skin@1.0/look\n") << "'" << c.list << "'";
  }
}

TEST_F(mod_set, pinned_entry_for_an_unpackable_version_denies_it) {
  // A link that leads out of the package cannot be packed; named
  // manifest.toml it does not count against the claim.
  const fs::path root = add_skin();
  tessera_test::write_text(dir.file("elsewhere.txt"), "x");
  fs::create_directories(root / "sub");
  // The name keeps the claim valid while the target keeps the package from being packed, so the
  // digest can fail without the claim being refused first.
  fs::create_symlink(dir.file("elsewhere.txt"), root / "sub" / "manifest.toml");
  ASSERT_TRUE(init());
  // Unpinned: allowed without packing anything.
  snes_mod_runtime_set_cosmetic_allow_c("skin@1.0");
  EXPECT_EQ(effective(), "(none)\n");
  // No digest has been stored at this point, so the unpinned entry was accepted without computing
  // one. This has to be checked before exempted(), which asks for the digest.
  EXPECT_EQ(state().digest_memo.count("skin@1.0"), 0u);
  // The exempt line shows the failed digest as empty.
  EXPECT_EQ(exempted(), "skin@1.0#\n");
  // Pinned first: the failed digest ends the walk, the later entry is not read.
  snes_mod_runtime_set_cosmetic_allow_c(("skin@1.0#" + std::string(64, 'a') + ";skin@1.0").c_str());
  // A wrong pin for a package that can be packed merely moves on to the next entry, as
  // allowlist_entries shows. Here the digest itself cannot be had, so the same kind of list denies
  // the package.
  EXPECT_EQ(effective(), "skin@1.0/look\n");
  EXPECT_EQ(unapproved(), "skin@1.0/look\n");
}

TEST_F(mod_set, allowlist_set_and_get) {
  // Works without an initialized runtime and tells each change once.
  testing::internal::CaptureStderr();
  // Five calls, three messages: the second repeats the first, and the empty string after the null
  // pointer leaves the list as empty as it was.
  snes_mod_runtime_set_cosmetic_allow_c("a@1;b@2");
  snes_mod_runtime_set_cosmetic_allow_c("a@1;b@2");
  snes_mod_runtime_set_cosmetic_allow_c(nullptr);
  snes_mod_runtime_set_cosmetic_allow_c("");
  snes_mod_runtime_set_cosmetic_allow_c("c@3");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mods: cosmetic allowlist = a@1;b@2\nmods: cosmetic allowlist = (nothing exempt)\n"
            "mods: cosmetic allowlist = c@3\n");
  // "c@3" needs 4 bytes with its terminator. With 3 the text is cut to "c@", and the result still
  // gives the full length.
  char buf[3] = "xy";
  EXPECT_EQ(snes_mod_runtime_get_cosmetic_allow_c(buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "c@");
  EXPECT_EQ(snes_mod_runtime_get_cosmetic_allow_c(nullptr, 0), 3);
  // Initialize forgets it.
  ASSERT_TRUE(init());
  EXPECT_EQ(snes_mod_runtime_get_cosmetic_allow_c(buf, sizeof buf), 0);
}

TEST_F(mod_set, digest_is_the_export_image_digest) {
  const fs::path root = install(dir.path, "beta", "2", manifest("beta", "2"));
  tessera_test::write_text((root / "data.bin").string(), "payload");
  select("beta", "2");
  // A value the query does not return in this test, so the 0 below has to come from the call.
  int r = -1;
  EXPECT_EQ(digest("beta", "2", &r), "");
  EXPECT_EQ(r, 0) << "before initialize";
  ASSERT_TRUE(init());

  uint8_t* blob = nullptr;
  uint32_t size = 0;
  char exported[65] = "", error[256] = "";
  ASSERT_EQ(snes_mod_runtime_export_package_c("beta", "2", &blob, &size, exported, sizeof exported, error,
                                              sizeof error),
            1)
      << error;
  // The digest is the hash of the exported bytes themselves, so a receiver can compute it from the
  // blob alone.
  EXPECT_EQ(sha_hex(std::string(reinterpret_cast<char*>(blob), size)), exported);
  snes_mod_runtime_free_blob_c(blob);

  EXPECT_EQ(digest("beta", "2", &r), exported);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(digest("beta", "", &r), exported) << "empty version: the selected one";
  EXPECT_EQ(digest("beta", nullptr, &r), exported);
  // Without a buffer the call still tells whether a digest can be had.
  EXPECT_EQ(snes_mod_runtime_package_digest_c("beta", "2", nullptr, 0), 1);
  EXPECT_EQ(digest(nullptr, "2", &r), "");
  EXPECT_EQ(r, 0);
  EXPECT_EQ(digest("beta", "3", &r), "");
  EXPECT_EQ(r, 0);
  EXPECT_EQ(digest("nobody", "", &r), "");
  EXPECT_EQ(r, 0);

  // The digest and its terminator must fit: never a cut digest.
  char small[65];
  std::memset(small, 'x', sizeof small);
  // 64 digits and a terminator need 65 bytes. Where the listings cut their text, this call fails
  // and leaves an empty string, because a shortened digest could be taken for a whole one.
  EXPECT_EQ(snes_mod_runtime_package_digest_c("beta", "2", small, 64), 0);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(snes_mod_runtime_package_digest_c("beta", "2", small, 65), 1);
  EXPECT_EQ(std::string(small), exported);
}

TEST_F(mod_set, digest_memo_follows_the_runtimes_own_installs) {
  const fs::path root = install(dir.path, "beta", "2", manifest("beta", "2"));
  tessera_test::write_text((root / "data.bin").string(), "one");
  ASSERT_TRUE(init());
  RecompLauncherCModProvider* provider = snes_mod_runtime_launcher_provider_c();
  ASSERT_NE(provider, nullptr);
  std::string image;
  // Packs the folder outside the runtime. The archive is used for installing again later, and its
  // hash gives an independent value for the digest.
  ASSERT_TRUE(zip_store_tree(root, image, nullptr));
  const std::string archive = dir.file("beta.snesmod");
  tessera_test::write_text(archive, image);
  // Besides giving the value to compare with, this stores the digest, so the removal below has
  // something to forget.
  const std::string first = digest("beta", "2");
  EXPECT_EQ(first, sha_hex(image));

  // Removed by the provider: the digest is gone with it.
  ASSERT_EQ(provider->remove(nullptr, "beta", "2"), 1) << last_error();
  int r = -1;
  EXPECT_EQ(digest("beta", "2", &r), "");
  EXPECT_EQ(r, 0);
  // Asked before the install, available after the provider installs it.
  ASSERT_EQ(provider->install(nullptr, archive.c_str()), 1) << last_error();
  // The failed query just before must not have been remembered, or the digest would still be empty
  // after the install.
  EXPECT_EQ(digest("beta", "2"), first);

  // A version replaced by a blob install reports the new digest.
  tessera_test::TempDir other;
  // Built in a folder of its own, so the installed version is replaced by the install call and not
  // by the test writing over it.
  const fs::path changed = install(other.path, "beta", "2", manifest("beta", "2"));
  tessera_test::write_text((changed / "data.bin").string(), "two");
  std::string replacement;
  ASSERT_TRUE(zip_store_tree(changed, replacement, nullptr));
  char error[256] = "";
  // The version is already installed, so this replaces its content under the same id and version.
  // The caller does not ask for the installed id and version and passes null buffers for them.
  ASSERT_EQ(snes_mod_runtime_install_blob_c(reinterpret_cast<const uint8_t*>(replacement.data()),
                                            uint32_t(replacement.size()), sha_hex(replacement).c_str(), nullptr, 0,
                                            nullptr, 0, error, sizeof error),
            1)
      << error;
  EXPECT_EQ(digest("beta", "2"), sha_hex(replacement));
  EXPECT_NE(sha_hex(replacement), first);

  // Changes made on disk by others stay memoised until initialize.
  tessera_test::write_text((root / "data.bin").string(), "three");
  // The file on disk has changed, but nothing went through the runtime, so the stored digest is
  // still the answer.
  EXPECT_EQ(digest("beta", "2"), sha_hex(replacement));
  ASSERT_TRUE(init());
  EXPECT_NE(digest("beta", "2"), sha_hex(replacement));
}

TEST_F(mod_set, engine_package_is_exempt_while_capture_runs) {
  ASSERT_TRUE(init());
  RecompLauncherCModProvider* provider = snes_mod_runtime_launcher_provider_c();
  // Nothing has been put on the allowlist in this test, so the exemption of this package does not
  // depend on it.
  ASSERT_EQ(provider->feature_enable(nullptr, kEngineOwnedId, "capture", 1), 1);
  // No folder to pack: the digest is empty.
  EXPECT_EQ(exempted(), std::string(kEngineOwnedId) + "@1.0.0#\n");
  EXPECT_EQ(effective(), "(none)\n");
  EXPECT_EQ(unapproved(), "");
  ASSERT_EQ(provider->feature_enable(nullptr, kEngineOwnedId, "capture", 0), 1);
  // The exemption lasts as long as the feature is on; with capture off the package has no line.
  EXPECT_EQ(exempted(), "");
}

TEST_F(mod_set, have_package) {
  install(dir.path, "beta", "1.9", manifest("beta", "1.9"));
  install(dir.path, "beta", "1.10", named(manifest("beta", "1.10"), "beta", "Beta Ten"));
  char name[16];
  // Before initialize nothing is installed.
  EXPECT_EQ(snes_mod_runtime_have_package_c("beta", nullptr, name, sizeof name), -1);
  ASSERT_TRUE(init());
  // The name comes from the first version in byte order, whichever version was asked for, so 1.9
  // and even the absent 2.0 give "Beta Ten". With capacity 5 the name is cut to its first 4
  // characters and the terminator.
  struct Case {
    const char* id;
    const char* version;
    uint32_t capacity;
    int result;
    const char* name;
  } cases[] = {
      {nullptr, nullptr, 16, -1, ""},
      {"gamma", nullptr, 16, -1, ""},
      {"beta", nullptr, 16, 1, "Beta Ten"},  // the first version in byte order is 1.10
      {"beta", "", 16, 1, "Beta Ten"},
      {"beta", "1.9", 16, 1, "Beta Ten"},
      {"beta", "2.0", 16, 0, "Beta Ten"},
      {"beta", "1.9", 5, 1, "Beta"},
  };
  for (const Case& c : cases) {
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(snes_mod_runtime_have_package_c(c.id, c.version, name, c.capacity), c.result)
        << (c.id ? c.id : "null") << " " << (c.version ? c.version : "null");
    EXPECT_STREQ(name, c.name);
  }
  // With no entry left, a lookup that creates one on the way would be noticed by the count below.
  state().selection.erase("beta");
  EXPECT_EQ(snes_mod_runtime_have_package_c("beta", "2.0", nullptr, 0), 0);
  EXPECT_EQ(state().selection.count("beta"), 0u) << "only reads the selection";
}

TEST_F(mod_set, missing_files) {
  const std::string present = dir.file("present.bin");
  tessera_test::write_text(present, "x");
  auto resource = [](const std::string& feature, const std::string& id, bool required) {
    return "\n[[resource]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
           "\"\nrequired = " + (required ? "true" : "false") + "\n";
  };
  // Two features lack a required file: first-feature, which lacks two, and second. fine has a path
  // to an existing file in state.toml, and the one resource of optional is not required, so
  // neither is counted.
  install(dir.path, "res", "1",
          manifest("res", "1",
                   feature_block("first-feature", false) + feature_block("fine", false) +
                       feature_block("optional", false) + feature_block("second", true) +
                       resource("first-feature", "a", true) + resource("first-feature", "b", true) +
                       resource("fine", "c", true) + resource("optional", "d", false) +
                       resource("second", "e", true),
                   false));
  tessera_test::write_text(dir.file("state.toml"),
                           "[[resource]]\npackage_id = \"res\"\nfeature_id = \"fine\"\nid = \"c\"\npath = \"" +
                               present + "\"\n");
  ASSERT_TRUE(init());
  // Whether a feature is on plays no part; a feature counts once however
  // many of its files are missing; an id that does not fit is left out.
  struct Case {
    // "first-feature" needs 14 bytes with its terminator, and ",second" brings that to 21. At 20
    // the second id is left out whole. At 13 the first does not fit but second, with 7 bytes,
    // still does, so a skipped id does not end the list.
    uint32_t capacity;
    const char* list;
  } cases[] = {{64, "first-feature,second"}, {21, "first-feature,second"}, {20, "first-feature"},
               {14, "first-feature"},        {13, "second"},               {7, "second"},
               {6, ""}};
  for (const Case& c : cases) {
    char buf[64];
    std::memset(buf, 'x', sizeof buf);
    // The result is the number of features lacking files, also when the list could not hold their
    // ids, so a caller can notice a shortened list.
    EXPECT_EQ(snes_mod_runtime_missing_files_c("res", buf, c.capacity), 2) << c.capacity;
    EXPECT_STREQ(buf, c.list) << c.capacity;
  }
  EXPECT_EQ(snes_mod_runtime_missing_files_c("res", nullptr, 0), 2);
  EXPECT_EQ(snes_mod_runtime_missing_files_c(nullptr, nullptr, 0), 0);
  EXPECT_EQ(snes_mod_runtime_missing_files_c("nobody", nullptr, 0), 0);
}
