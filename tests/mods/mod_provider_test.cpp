// The launcher's provider table over a real mods folder: records filled and
// cut as the launcher expects, untouched on a bad index, versions, statuses,
// plugin rivals, remove and install, and the option and resource edits.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "mods/mod_archive_util.h"
#include "mods/mod_provider.h"
#include "mods/mod_test_util.h"
#include "util/paths.h"

using namespace Tessera;
using namespace mods_test;
namespace fs = std::filesystem;

namespace {

// Does nothing when called: the rival test only needs an id that the runtime knows, not an effect.
void plugin_p() {}

class mod_provider : public ModTest {
 protected:
  // Starts the runtime over the fixture's folder and hands back the table. A test must put its
  // packages on disk before this call to see them in the catalog. It uses EXPECT because ASSERT
  // macros cannot be used in a function that returns a value, so after a failed start the caller
  // still gets a pointer, which may be null.
  const RecompLauncherCModProvider* up() {
    EXPECT_TRUE(init()) << last_error();
    return snes_mod_runtime_launcher_provider_c();
  }
  // Returns a copy, so a text already read does not change when a later call sets a new error.
  std::string error() const { return snes_mod_runtime_last_error_c(); }
};

// Gives a record whose bytes all hold the pattern 0xAA, to be passed to a getter that should
// refuse. T must be a plain C record, since memset writes straight over its fields. Pairs with
// untouched() below.
template <typename T>
T filled() {
  T t;
  std::memset(&t, 0xAA, sizeof t);
  return t;
}
// True while no byte of the record differs from the pattern that filled() wrote. It looks at the
// whole object and not at chosen fields, so clearing the record before refusing, or ending a text
// field with a null, is noticed too.
template <typename T>
bool untouched(const T& t) {
  const auto* b = reinterpret_cast<const uint8_t*>(&t);
  for (size_t i = 0; i < sizeof t; i++)
    if (b[i] != 0xAA) return false;
  return true;
}

}  // namespace

// The C getter and the inner one differ before the start: the C one gives null until the runtime
// is initialized, the inner one already has a table. Once started, both give the same pointer.
TEST_F(mod_provider, table_only_while_initialized) {
  EXPECT_EQ(snes_mod_runtime_launcher_provider_c(), nullptr);
  ASSERT_NE(mod_runtime_launcher_provider(), nullptr);
  const RecompLauncherCModProvider* p = up();
  ASSERT_EQ(p, mod_runtime_launcher_provider());
  EXPECT_STREQ(p->archive_extension, ".snesmod");
  EXPECT_STREQ(p->archive_label, "Tessera mod package (.snesmod)");
  EXPECT_EQ(p->user_data, nullptr);
  // Entries the provider does not offer are null pointers, so a caller must test these before
  // calling them.
  EXPECT_EQ(p->clear_for_match, nullptr);
  EXPECT_NE(p->load_issue_count, nullptr);
  EXPECT_NE(p->load_issue_get, nullptr);
  EXPECT_EQ(p->request_preparation, nullptr);
  EXPECT_EQ(p->preparation_fingerprint, nullptr);
  EXPECT_EQ(p->conceal_hidden_features, 0);
  EXPECT_EQ(p->supports_preparation, 0);
  // A start that fails after a good one takes the table away again: the getter goes back to null
  // and does not keep offering the earlier run's table.
  EXPECT_EQ(snes_mod_runtime_initialize_c(dir.path.c_str(), "", stock_sha().c_str()), 0);
  EXPECT_EQ(snes_mod_runtime_launcher_provider_c(), nullptr);
}

TEST_F(mod_provider, engine_package_is_hidden_and_bad_indexes_touch_nothing) {
  const RecompLauncherCModProvider* p = up();
  // The two counts disagree on purpose: with capture off, the engine's own package is left out of
  // the package list, while its feature is still listed, marked hidden.
  EXPECT_EQ(p->package_count(nullptr), 0);
  ASSERT_EQ(p->feature_count(nullptr), 1);
  RecompLauncherCModFeature f = filled<RecompLauncherCModFeature>();
  ASSERT_EQ(p->feature_get(nullptr, 0, &f), 1);
  EXPECT_STREQ(f.package_id, kEngineOwnedId);
  EXPECT_STREQ(f.id, "capture");
  EXPECT_EQ(f.hidden, 1);
  EXPECT_EQ(f.enabled, 0);
  // The part in brackets is asked from the execution core and not spelled out, so the check holds
  // whatever source the setting came from.
  EXPECT_EQ(std::string(f.status), std::string("Disabled (") + tier2_capture_setting_source() + ")");
  EXPECT_EQ(f.camera_controls, 0);
  EXPECT_EQ(f.author_link_count, 0u);

  // Turning capture on goes to the execution core at once.
  ASSERT_EQ(p->feature_enable(nullptr, kEngineOwnedId, "capture", 1), 1);
  EXPECT_EQ(tier2_capture_enabled(), 1);
  ASSERT_EQ(p->feature_get(nullptr, 0, &f), 1);
  EXPECT_EQ(std::string(f.status), std::string("Capturing (") + tier2_capture_setting_source() + ")");
  EXPECT_EQ(p->package_count(nullptr), 1);  // shown while capture is active

  // Fresh patterns for the refused calls below. The feature record is filled again as well,
  // because the successful feature_get calls above have written to it.
  auto pkg = filled<RecompLauncherCModPackage>();
  auto ver = filled<RecompLauncherCModVersion>();
  auto opt = filled<RecompLauncherCModOption>();
  auto cho = filled<RecompLauncherCModChoice>();
  auto dia = filled<RecompLauncherCModDiagnostic>();
  auto res = filled<RecompLauncherCModResource>();
  f = filled<RecompLauncherCModFeature>();
  // With capture on there is one package row, so index 1 is just past the end and -1 lies before
  // the start. Both must be refused.
  EXPECT_EQ(p->package_get(nullptr, 1, &pkg), 0);
  EXPECT_EQ(p->package_get(nullptr, -1, &pkg), 0);
  EXPECT_EQ(p->version_get(nullptr, kEngineOwnedId, 1, &ver), 0);
  // Index 0 would be good for a known package, so here it is the unknown id alone that makes the
  // call fail.
  EXPECT_EQ(p->version_get(nullptr, "none", 0, &ver), 0);
  EXPECT_EQ(p->feature_get(nullptr, 1, &f), 0);
  // The engine package has no options, choices, findings or resources, so index 0 is already out
  // of range in the calls from here on.
  EXPECT_EQ(p->option_get(nullptr, kEngineOwnedId, 0, &opt), 0);
  EXPECT_EQ(p->choice_get(nullptr, kEngineOwnedId, "o", 0, &cho), 0);
  EXPECT_EQ(p->feature_option_get(nullptr, kEngineOwnedId, "capture", 0, &opt), 0);
  EXPECT_EQ(p->feature_choice_get(nullptr, kEngineOwnedId, "capture", "o", 0, &cho), 0);
  EXPECT_EQ(p->diagnostic_get(nullptr, kEngineOwnedId, "capture", 0, &dia), 0);
  EXPECT_EQ(p->feature_resource_get(nullptr, kEngineOwnedId, "capture", 0, &res), 0);
  // Checked once after all the refused calls: opt and cho were each offered to two getters, and a
  // write by either would show here.
  for (bool same : {untouched(pkg), untouched(ver), untouched(opt), untouched(cho), untouched(dia), untouched(res),
                    untouched(f)})
    EXPECT_TRUE(same);
  // Row 0 exists at this point, so the refusal comes from the null record and not from the index.
  EXPECT_EQ(p->package_get(nullptr, 0, nullptr), 0);
}

TEST_F(mod_provider, package_record_versions_and_cut_texts) {
  const std::string long_name(200, 'n');
  std::string text = manifest("a.pkg", "1.9.0");
  // The 14 characters replaced are exactly name = "a.pkg" with its quotes. The new text brings the
  // author and license lines along with the long name.
  text.replace(text.find("name = \"a.pkg\""), 14, "name = \"" + long_name + "\"\nauthor = \"Ann\"\nlicense = \"MIT\"");
  install(dir.path, "a.pkg", "1.9.0", text);
  install(dir.path, "a.pkg", "1.10.0", manifest("a.pkg", "1.10.0"));
  const RecompLauncherCModProvider* p = up();
  ASSERT_EQ(p->package_count(nullptr), 1);
  RecompLauncherCModPackage pkg;
  ASSERT_EQ(p->package_get(nullptr, 0, &pkg), 1);
  EXPECT_STREQ(pkg.id, "a.pkg");
  // With nothing chosen yet the row shows 1.9.0, although the version list below puts 1.10.0
  // first. Code must therefore look at the selected flag and not take version index 0 for the one
  // in use.
  EXPECT_STREQ(pkg.version, "1.9.0");
  // The 200 characters are cut to 127 and the text still ends with a null, or building the string
  // from it would run on into the next field.
  EXPECT_EQ(std::string(pkg.name), long_name.substr(0, 127));
  EXPECT_STREQ(pkg.author, "Ann");
  EXPECT_STREQ(pkg.license, "MIT");
  EXPECT_STREQ(pkg.status, "Installed");
  EXPECT_EQ(pkg.removable, 1);
  EXPECT_EQ(pkg.enabled, 0);
  ASSERT_EQ(p->version_count(nullptr, "a.pkg"), 2);
  // The engine package answers for its version even while package_count leaves it out.
  EXPECT_EQ(p->version_count(nullptr, kEngineOwnedId), 1);
  EXPECT_EQ(p->version_count(nullptr, "none"), 0);
  RecompLauncherCModVersion v0, v1;
  ASSERT_EQ(p->version_get(nullptr, "a.pkg", 0, &v0), 1);
  ASSERT_EQ(p->version_get(nullptr, "a.pkg", 1, &v1), 1);
  // Versions are ordered by number, newest first: 10 is above 9, so 1.10.0 comes before 1.9.0.
  // Compared as text they would come the other way round.
  EXPECT_STREQ(v0.version, "1.10.0");
  EXPECT_EQ(v0.selected, 0);
  EXPECT_STREQ(v1.version, "1.9.0");
  EXPECT_EQ(v1.selected, 1);
  EXPECT_EQ(v1.removable, 1);
  ASSERT_EQ(p->feature_enable(nullptr, "a.pkg", "main", 1), 1);
  // The record is a snapshot and has to be fetched again after a change. With a feature now on,
  // the selected 1.9.0 is no longer removable, which matches the refusal that remove gives in such
  // a case.
  ASSERT_EQ(p->version_get(nullptr, "a.pkg", 1, &v1), 1);
  EXPECT_EQ(v1.removable, 0);
  ASSERT_EQ(p->select(nullptr, "a.pkg", "1.10.0"), 1);
  // A version that is not installed is refused and the selection stays as it was: the package row
  // read below still shows 1.10.0.
  EXPECT_EQ(p->select(nullptr, "a.pkg", "2.0.0"), 0);
  EXPECT_EQ(error(), "Unknown package version.");
  EXPECT_EQ(p->set_option(nullptr, "a.pkg", "x", "y"), 0);
  EXPECT_EQ(error(), "Package-level options are not used; edit the feature.");
  ASSERT_EQ(p->package_get(nullptr, 0, &pkg), 1);
  EXPECT_STREQ(pkg.version, "1.10.0");
  EXPECT_STREQ(pkg.status, "Enabled");  // the feature choice carries over
}

TEST_F(mod_provider, statuses_and_findings) {
  // Nothing in this test registers missing.plugin, so feature two asks for something the
  // executable lacks, while main has no such need.
  install(dir.path, "a.pkg", "1.0.0",
          manifest("a.pkg", "1.0.0", "[[feature]]\nid = \"two\"\nname = \"Two\"\n[[plugin]]\nfeature = \"two\"\nid = \"missing.plugin\"\n"));
  const RecompLauncherCModProvider* p = up();
  ASSERT_EQ(p->feature_enable(nullptr, "a.pkg", "two", 1), 1);
  // Findings are kept per feature: two has one, its neighbour main has none, and a null package id
  // counts as zero.
  ASSERT_EQ(p->diagnostic_count(nullptr, "a.pkg", "two"), 1);
  EXPECT_EQ(p->diagnostic_count(nullptr, "a.pkg", "main"), 0);
  EXPECT_EQ(p->diagnostic_count(nullptr, nullptr, "two"), 0);
  RecompLauncherCModDiagnostic d;
  ASSERT_EQ(p->diagnostic_get(nullptr, "a.pkg", "two", 0, &d), 1);
  EXPECT_EQ(d.severity, 2);
  // The code is built from the kind of finding and the plugin's id, so it tells which plugin is
  // missing where the message does not.
  EXPECT_STREQ(d.code, "plugin:missing.plugin");
  EXPECT_STREQ(d.message, "The executable does not provide this trusted plugin.");
  RecompLauncherCModPackage pkg;
  ASSERT_EQ(p->package_get(nullptr, 0, &pkg), 1);
  // One enabled feature with a finding marks the whole package, although main is merely disabled.
  // The feature rows below keep the two apart.
  EXPECT_STREQ(pkg.status, "Needs attention");
  EXPECT_EQ(pkg.needs_attention, 1);
  RecompLauncherCModFeature f;
  ASSERT_EQ(p->feature_get(nullptr, 0, &f), 1);  // a.pkg/main
  EXPECT_STREQ(f.status, "Disabled");
  ASSERT_EQ(p->feature_get(nullptr, 1, &f), 1);
  EXPECT_STREQ(f.status, "Needs attention");
  // Once feature two is off its finding no longer counts. The package-wide switch is then turned
  // on and off again, which leaves the package as plain Installed.
  ASSERT_EQ(p->feature_enable(nullptr, "a.pkg", "two", 0), 1);
  ASSERT_EQ(p->enable(nullptr, "a.pkg", 1), 1);
  ASSERT_EQ(p->enable(nullptr, "a.pkg", 0), 1);
  ASSERT_EQ(p->package_get(nullptr, 0, &pkg), 1);
  EXPECT_STREQ(pkg.status, "Installed");
  // Only main is turned on here. As two stays off, its missing plugin does not pull the package
  // back to Needs attention.
  ASSERT_EQ(p->feature_enable(nullptr, "a.pkg", "main", 1), 1);
  ASSERT_EQ(p->package_get(nullptr, 0, &pkg), 1);
  EXPECT_STREQ(pkg.status, "Enabled");
  EXPECT_EQ(p->enable(nullptr, "none", 1), 0);
}

TEST_F(mod_provider, enabling_a_feature_switches_its_plugin_rivals_off) {
  // Registered before the start, so that the claims below name a plugin the executable does
  // provide.
  ASSERT_EQ(snes_mod_register_activation_plugin("p", plugin_p), 1);
  const std::string claims = "[[plugin]]\nfeature = \"%s\"\nid = \"p\"\n";
  // Works on a copy of the template, so the placeholder is still there for the next feature. The 2
  // is the length of the placeholder.
  auto claim = [&](const char* feature) {
    std::string s = claims;
    return s.replace(s.find("%s"), 2, feature);
  };
  // Across the two packages four features claim plugin p: a and c here, b and e in y.pkg. Feature
  // d claims nothing, and c and d start switched on by default.
  install(dir.path, "x.pkg", "1.0.0",
          manifest("x.pkg", "1.0.0",
                   "[[feature]]\nid = \"a\"\nname = \"A\"\n[[feature]]\nid = \"c\"\nname = \"C\"\n"
                   "default_enabled = true\n" + claim("a") + claim("c"),
                   false));
  install(dir.path, "y.pkg", "1.0.0",
          manifest("y.pkg", "1.0.0",
                   "[[feature]]\nid = \"b\"\nname = \"B\"\n[[feature]]\nid = \"d\"\nname = \"D\"\n"
                   "default_enabled = true\n[[feature]]\nid = \"e\"\nname = \"E\"\n" + claim("b") + claim("e"),
                   false));
  const RecompLauncherCModProvider* p = up();
  // First round: b goes on and its rival c, on by default, goes off. Second round: a goes on and b
  // goes off. Feature e was off from the start, so neither round has to touch it.
  ASSERT_EQ(p->feature_enable(nullptr, "y.pkg", "b", 1), 1);
  ASSERT_EQ(p->feature_enable(nullptr, "x.pkg", "a", 1), 1);
  // A reference to the live state and not a copy, so the last two checks see what the later calls
  // did.
  auto& sel = state().selection;
  EXPECT_TRUE(sel["x.pkg"].features["a"].enabled);
  EXPECT_FALSE(sel["x.pkg"].features["c"].enabled);  // its own package's rival too
  // The switch-off is stored as a choice of its own, which sets it apart from a feature that
  // merely follows its default, such as d below.
  EXPECT_TRUE(sel["x.pkg"].features["c"].explicitly_set);
  EXPECT_FALSE(sel["y.pkg"].features["b"].enabled);
  EXPECT_TRUE(sel["y.pkg"].features["b"].explicitly_set);
  EXPECT_TRUE(sel["y.pkg"].features["d"].enabled);  // claims nothing
  EXPECT_FALSE(sel["y.pkg"].features["d"].explicitly_set);
  EXPECT_FALSE(sel["y.pkg"].features["e"].explicitly_set);  // a rival already off is left alone
  // Turning b on again switches a off. Turning b off afterwards does not bring a back: the runtime
  // does not remember which rival it displaced.
  ASSERT_EQ(p->feature_enable(nullptr, "y.pkg", "b", 1), 1);
  ASSERT_EQ(p->feature_enable(nullptr, "y.pkg", "b", 0), 1);  // switching off touches nobody
  EXPECT_FALSE(sel["x.pkg"].features["a"].enabled);
  EXPECT_FALSE(sel["x.pkg"].features["c"].enabled);
}

TEST_F(mod_provider, remove_only_what_the_catalog_lists) {
  install(dir.path, "a.pkg", "1.0.0", manifest("a.pkg", "1.0.0"));
  install(dir.path, "a.pkg", "2.0.0", manifest("a.pkg", "2.0.0"));
  // A folder outside the mods folder that must survive. The absolute version below matters because
  // joining an absolute path to a base with the filesystem library drops the base, which would
  // lead straight here.
  tessera_test::TempDir victim;
  tessera_test::write_text(victim.file("keep.txt"), "keep");
  // This folder exists on disk but has no manifest, so the catalog does not list it. Being there
  // is not enough for remove to accept the id.
  fs::create_directories(dir.file("packages/x"));
  const RecompLauncherCModProvider* p = up();
  ASSERT_EQ(p->feature_enable(nullptr, "a.pkg", "main", 1), 1);  // on in the selected 2.0.0
  const std::string rel_victim = "../../" + fs::relative(victim.path, dir.file("packages/a.pkg")).string();
  struct Case {
    const char* id;
    std::string version;
    int result;
    std::string error;
  } cases[] = {
      {"a.pkg", "2.0.0", 0, "Disable this package's features before removing it."},
      {"x", victim.path, 0, "Cannot remove package version."},
      {"..", "..", 0, "Cannot remove package version."},
      {"a.pkg", rel_victim, 0, "Cannot remove package version."},
      {"a.pkg", "3.0.0", 0, "Cannot remove package version."},
      {"none", "1.0.0", 0, "Cannot remove package version."},
      {kEngineOwnedId, "1.0.0", 0, "unchanged"},
      {"a.pkg", "1.0.0", 1, ""},
  };
  // The one case that succeeds stands last, since it changes the catalog. It shows that an
  // unselected version can go while a feature is on in the selected one: 2.0.0 is refused, 1.0.0
  // is removed.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.version);
    // A marker that shows whether the call set the error at all. The engine package is refused
    // without a text and leaves the marker, while a success clears it to empty.
    state().last_error = "unchanged";
    EXPECT_EQ(p->remove(nullptr, c.id, c.version.c_str()), c.result);
    EXPECT_EQ(error(), c.error);
    EXPECT_EQ(tessera_test::read_text(victim.file("keep.txt")), "keep");
    // Removing a version must not save the selection as a side effect; that waits for a commit.
    EXPECT_TRUE(fs::exists(dir.file("state.toml")) == false);
  }
  EXPECT_FALSE(fs::exists(dir.file("packages/a.pkg/1.0.0")));
  EXPECT_TRUE(fs::exists(dir.file("packages/a.pkg/2.0.0/manifest.toml")));
  EXPECT_TRUE(fs::exists(dir.file("packages")));
  // The catalog is up to date right after the removal, without a new start.
  EXPECT_EQ(p->version_count(nullptr, "a.pkg"), 1);
  EXPECT_EQ(p->remove(nullptr, nullptr, "1.0.0"), 0);
}

// A program shared by players who cannot write its folder: the packages in the
// mods folder beside it are listed, but Remove cannot take them away. It says
// why (that the player cannot write the folder, or the other reason the
// start declined it for), on the Mods view (the provider's text) and with
// the folder on standard error, before any other refusal (switching the
// features off would not help, and while one is on, that is the way to
// leave the package out); a package beside the program that cannot be
// loaded is refused alike. The
// player's own packages are still removed, and other failures keep their
// plain text. The folder beside the program is bound read-only in a child
// (or, where no mount namespace is allowed, the child is another user).
TEST_F(mod_provider, a_package_beside_the_program_is_not_removed_and_says_why) {
  static const char kFullDisk[] = "a file could not be made there at start (No space left on device)";
  const std::string own = dir.file("work"), shared = dir.file("beside");
  install(own, "a.pkg", "1.0.0", manifest("a.pkg", "1.0.0"));
  std::string beside = manifest("b.pkg", "1.0.0", "default_enabled = true\n");
  // The display name is made different from the id, because the provider's text uses the name and
  // the line on standard error uses the id. The 14 characters replaced are name = "b.pkg".
  beside.replace(beside.find("name = \"b.pkg\""), 14, "name = \"Bee Tracks\"");
  install(shared, "b.pkg", "1.0.0", beside);
  // The extra line makes the manifest invalid, so c.pkg is never loaded. Its refusal then has to
  // use the id, and has no features to advise switching off.
  install(shared, "c.pkg", "1.0.0", manifest("c.pkg", "1.0.0") + "oops\n");
  // The child may have to run as user 65534, who must own the player's folder to be able to remove
  // a.pkg from it. The folder beside the program keeps its owner, which is what makes it
  // unwritable for that user.
  for (const auto& entry : fs::recursive_directory_iterator(own)) ASSERT_EQ(chown(entry.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
  // Lets the other user pass through the parent folder to reach both mods folders.
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  // Runs in a child because a changed namespace or user cannot simply be undone in the test
  // process. The child reports through its exit status and standard error: 77 means neither setup
  // was possible, 3 that the runtime did not start.
  const tessera_test::ChildResult r = tessera_test::run_child([&] {
    // The order matters. Without root, a user namespace comes first, as it gives the right to make
    // a mount namespace. The root mount is made private so that nothing spreads outside. The
    // folder is then bound onto itself, and only a second call makes it read-only, since a first
    // bind ignores that flag.
    const bool bound = (geteuid() == 0 || unshare(CLONE_NEWUSER) == 0) && unshare(CLONE_NEWNS) == 0 &&
                       mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                       mount(shared.c_str(), shared.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                       mount(nullptr, shared.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    // The group is changed before the user, because giving up root first would take away the right
    // to change the group.
    if (!bound && (geteuid() != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
    if (snes_mod_runtime_initialize_shared_c(own.c_str(), shared.c_str(), kGame.c_str(), stock_sha().c_str()) != 1)
      _exit(3);
    const RecompLauncherCModProvider* p = snes_mod_runtime_launcher_provider_c();
    for (const char* id : {"b.pkg", "c.pkg", "a.pkg"}) {
      // A version that is not listed is asked for first. It must get the plain text even for b.pkg
      // and c.pkg, so the longer explanation depends on a listed package and not on the folder
      // alone.
      for (const char* version : {"9.9.9", "1.0.0"}) {
        // The result is stored before the error is read. Were both calls arguments of one fprintf,
        // the order in which they run would not be fixed.
        const int result = p->remove(nullptr, id, version);
        std::fprintf(stderr, "remove %s %s -> %d [%s]\n", id, version, result, p->error(nullptr));
      }
    }
    // The start declined the folder for another reason than the player's
    // rights: that reason is given instead.
    tessera_set_exe_dir_declined_reason(kFullDisk);
    // Both packages are still there to ask about, since the refusals above removed nothing.
    for (const char* id : {"b.pkg", "c.pkg"}) {
      const int result = p->remove(nullptr, id, "1.0.0");
      std::fprintf(stderr, "remove %s 1.0.0, disk full -> %d [%s]\n", id, result, p->error(nullptr));
    }
  });
  ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
  // Comes before the check for status 0, so that a system allowing neither setup is skipped and
  // not reported as a failure.
  if (WEXITSTATUS(r.status) == 77) GTEST_SKIP() << "neither a read-only bind nor another user is available";
  ASSERT_EQ(WEXITSTATUS(r.status), 0) << r.err;
  const std::string b_folder = shared + "/packages/b.pkg/1.0.0", c_folder = shared + "/packages/c.pkg/1.0.0";
  const char* const said[] = {
      // On the view.
      "remove b.pkg 1.0.0 -> 0 [Cannot remove Bee Tracks 1.0.0: it lies beside the program, in a folder you cannot "
      "write. Switch its features off to leave it out.]\n",
      "remove c.pkg 1.0.0 -> 0 [Cannot remove c.pkg 1.0.0: it lies beside the program, in a folder you cannot "
      "write.]\n",
      // Other failures keep their text; the player's own package goes.
      "remove b.pkg 9.9.9 -> 0 [Cannot remove package version.]\n",
      "remove a.pkg 1.0.0 -> 1 []\n",
      "remove b.pkg 1.0.0, disk full -> 0 [Cannot remove Bee Tracks 1.0.0: it lies beside the program, in a folder "
      "this run leaves as it is: a file could not be made there at start (No space left on device). Switch its "
      "features off to leave it out.]\n",
      "remove c.pkg 1.0.0, disk full -> 0 [Cannot remove c.pkg 1.0.0: it lies beside the program, in a folder this run "
      "leaves as it is: a file could not be made there at start (No space left on device).]\n",
  };
  // Looks for the lines anywhere in the output, because the runtime's own messages are mixed in
  // between them.
  for (const char* line : said) EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  // On standard error, with the folder.
  for (const auto& [id, folder] : {std::pair{"b.pkg", b_folder}, std::pair{"c.pkg", c_folder}}) {
    const std::string line = std::string("mods: cannot remove ") + id + " 1.0.0: it lies beside the program, in " +
                             folder + ", which you cannot write\n";
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    const std::string full = std::string("mods: cannot remove ") + id + " 1.0.0: it lies beside the program, in " +
                             folder + ", which this run leaves as it is: " + kFullDisk + "\n";
    EXPECT_NE(r.err.find(full), std::string::npos) << full << "\n" << r.err;
  }
  // Covers both calls for a.pkg: the removal that worked and the unknown 9.9.9, which fails
  // without a line of this kind.
  EXPECT_EQ(r.err.find("mods: cannot remove a.pkg"), std::string::npos) << r.err;
  // Checked from the parent, on the real folders: the child's mounts were its own, but its removal
  // of a.pkg went through to the disk.
  EXPECT_TRUE(fs::exists(b_folder + "/manifest.toml"));
  EXPECT_TRUE(fs::exists(c_folder + "/manifest.toml"));
  EXPECT_FALSE(fs::exists(own + "/packages/a.pkg/1.0.0"));
}

// A package the scan set aside is a load issue and a package row of its own,
// whose removal takes its folder away.
TEST_F(mod_provider, packages_that_cannot_be_loaded_are_listed_and_removable) {
  install(dir.path, "a.pkg", "1.0.0", manifest("a.pkg", "1.0.0"));
  install(dir.path, "b.pkg", "1.0.0", manifest("b.pkg", "1.0.0") + "oops\n");
  const RecompLauncherCModProvider* p = up();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->load_issue_count(nullptr), 1);
  RecompLauncherCModDiagnostic issue = filled<RecompLauncherCModDiagnostic>();
  ASSERT_EQ(p->load_issue_get(nullptr, 0, &issue), 1);
  EXPECT_STREQ(issue.message, "b.pkg 1.0.0: invalid manifest line 13");
  // For a load issue the code field carries the package's folder, not a short code like the one a
  // feature's finding has.
  EXPECT_EQ(std::string(issue.code), dir.file("packages/b.pkg/1.0.0"));
  RecompLauncherCModDiagnostic past = filled<RecompLauncherCModDiagnostic>();
  EXPECT_EQ(p->load_issue_get(nullptr, 1, &past), 0);
  EXPECT_TRUE(untouched(past));

  ASSERT_EQ(p->package_count(nullptr), 2);
  RecompLauncherCModPackage row = filled<RecompLauncherCModPackage>();
  // The row of the broken package comes after the loaded a.pkg. Its id and version are known
  // although its manifest was refused.
  ASSERT_EQ(p->package_get(nullptr, 1, &row), 1);
  EXPECT_STREQ(row.id, "b.pkg");
  EXPECT_STREQ(row.version, "1.0.0");
  EXPECT_STREQ(row.status, "Cannot be loaded");
  EXPECT_STREQ(row.description, "This package cannot be loaded: invalid manifest line 13");
  EXPECT_EQ(row.needs_attention, 1);
  EXPECT_EQ(row.removable, 1);
  EXPECT_EQ(row.enabled, 0);
  RecompLauncherCModPackage none = filled<RecompLauncherCModPackage>();
  EXPECT_EQ(p->package_get(nullptr, 2, &none), 0);
  EXPECT_TRUE(untouched(none));

  // Only the listed folder goes, by its listed names.
  EXPECT_EQ(p->remove(nullptr, "b.pkg", ".."), 0);
  EXPECT_EQ(error(), "Cannot remove package version.");
  // The same call removes a broken package and a loaded one. The issue and the row both vanish at
  // once, without a new start.
  ASSERT_EQ(p->remove(nullptr, "b.pkg", "1.0.0"), 1) << error();
  EXPECT_FALSE(fs::exists(dir.file("packages/b.pkg/1.0.0")));
  EXPECT_TRUE(fs::exists(dir.file("packages/a.pkg/1.0.0/manifest.toml")));
  EXPECT_EQ(p->load_issue_count(nullptr), 0);
  EXPECT_EQ(p->package_count(nullptr), 1);
}

// An archive lying in a mods folder is a note for the Mods view (severity
// 1, after the packages that cannot be loaded): its name, how to install it
// and its path. Installed from the launcher, it is no longer news, in this
// run or the next.
TEST_F(mod_provider, archives_lying_in_the_mods_folders_are_notes_until_installed) {
  install(dir.path, "b.pkg", "1.0.0", manifest("b.pkg", "1.0.0") + "oops\n");
  tessera_test::TempDir src;
  tessera_test::write_text(src.file("manifest.toml"), manifest("a.pkg", "1.0.0"));
  // Zipped from inside the folder, so that manifest.toml lies at the root of the archive, where
  // install looks for it.
  must_run("cd " + sh(src.path) + " && zip -q -r " + sh(dir.file("dropped.snesmod")) + " manifest.toml");
  const RecompLauncherCModProvider* p = up();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->load_issue_count(nullptr), 2);
  RecompLauncherCModDiagnostic issue = filled<RecompLauncherCModDiagnostic>();
  ASSERT_EQ(p->load_issue_get(nullptr, 0, &issue), 1);
  EXPECT_EQ(issue.severity, 2);
  EXPECT_STREQ(issue.message, "b.pkg 1.0.0: invalid manifest line 13");
  RecompLauncherCModDiagnostic note = filled<RecompLauncherCModDiagnostic>();
  ASSERT_EQ(p->load_issue_get(nullptr, 1, &note), 1);
  EXPECT_EQ(note.severity, 1);
  EXPECT_STREQ(note.message,
               "dropped.snesmod is not installed: press \"Install .snesmod\" and choose this file to install it.");
  EXPECT_EQ(std::string(note.code), dir.file("dropped.snesmod"));
  RecompLauncherCModDiagnostic past = filled<RecompLauncherCModDiagnostic>();
  EXPECT_EQ(p->load_issue_get(nullptr, 2, &past), 0);
  EXPECT_TRUE(untouched(past));
  EXPECT_EQ(p->package_count(nullptr), 1);  // b.pkg's row: the note is no package row

  // Installing a.pkg takes the note away but leaves the issue of b.pkg. The two package rows are
  // then a.pkg and the broken b.pkg.
  ASSERT_EQ(p->install(nullptr, dir.file("dropped.snesmod").c_str()), 1) << error();
  EXPECT_EQ(p->load_issue_count(nullptr), 1);
  EXPECT_EQ(p->package_count(nullptr), 2);

  // Nor at the next start, the file still lying there: its package is
  // installed, and pressing Install would only say so.
  ASSERT_TRUE(init()) << last_error();
  ASSERT_EQ(p->load_issue_count(nullptr), 1);
  RecompLauncherCModDiagnostic after = filled<RecompLauncherCModDiagnostic>();
  ASSERT_EQ(p->load_issue_get(nullptr, 0, &after), 1);
  EXPECT_STREQ(after.message, "b.pkg 1.0.0: invalid manifest line 13");
  // The refused install also writes to standard error. The capture has to be ended by the matching
  // Get call before another one can begin.
  testing::internal::CaptureStderr();
  EXPECT_EQ(p->install(nullptr, dir.file("dropped.snesmod").c_str()), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(error(), "dropped.snesmod: not installed: a.pkg 1.0.0 is already installed");
}

TEST_F(mod_provider, install_selects_the_new_version_and_keeps_choices) {
  install(dir.path, "a.pkg", "1.0.0", manifest("a.pkg", "1.0.0"));
  tessera_test::TempDir src;
  // An older version than the installed one, so that selecting it cannot be mistaken for picking
  // the highest.
  tessera_test::write_text(src.file("manifest.toml"), manifest("a.pkg", "0.5.0"));
  must_run("cd " + sh(src.path) + " && zip -q -r " + sh(src.file("new.snesmod")) + " manifest.toml");
  const RecompLauncherCModProvider* p = up();
  ASSERT_EQ(p->feature_enable(nullptr, "a.pkg", "main", 1), 1);
  ASSERT_EQ(p->install(nullptr, src.file("new.snesmod").c_str()), 1) << error();
  EXPECT_EQ(error(), "");
  RecompLauncherCModPackage pkg;
  ASSERT_EQ(p->package_get(nullptr, 0, &pkg), 1);
  EXPECT_STREQ(pkg.version, "0.5.0");  // selected, though 1.0.0 sorts higher
  // The feature was switched on under 1.0.0 and stays on under 0.5.0: the choice belongs to the
  // package, not to the version.
  EXPECT_EQ(pkg.enabled, 1);
  ASSERT_EQ(p->select(nullptr, "a.pkg", "1.0.0"), 1);
  testing::internal::CaptureStderr();
  // The second try fails because 0.5.0 is already there. A failed install must not move the
  // selection, which stays on the 1.0.0 chosen just before.
  EXPECT_EQ(p->install(nullptr, src.file("new.snesmod").c_str()), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(state().selection["a.pkg"].version, "1.0.0");
  EXPECT_EQ(p->install(nullptr, nullptr), 0);
  EXPECT_FALSE(fs::exists(dir.file("state.toml")));  // only a commit writes it
  ASSERT_EQ(p->commit(nullptr, nullptr), 1) << error();
  EXPECT_TRUE(fs::exists(dir.file("state.toml")));
}

// An archive the launcher cannot install is named, with "not installed" and
// the reason, in the provider's error (the Mods view's status line) and on
// standard error with its whole path.
TEST_F(mod_provider, an_archive_that_is_not_installed_is_named_with_the_reason) {
  install(dir.path, "a.pkg", "1.0.0", manifest("a.pkg", "1.0.0"));
  tessera_test::TempDir src;
  tessera_test::write_text(src.file("manifest.toml"), manifest("a.pkg", "1.0.0"));
  must_run("cd " + sh(src.path) + " && zip -q -r " + sh(src.file("again.snesmod")) + " manifest.toml");
  // The same content as again.snesmod under another extension. It is refused for the extension
  // although the package is installed too, so that check comes first.
  must_run("cd " + sh(src.path) + " && zip -q -r " + sh(src.file("again.zip")) + " manifest.toml");
  fs::create_directories(src.file("inner"));
  tessera_test::write_text(src.file("inner/manifest.toml"), manifest("b.pkg", "1.0.0"));
  // Here the manifest lies one folder down, as inner/manifest.toml, and install does not search
  // for it there.
  must_run("cd " + sh(src.path) + " && zip -q -r " + sh(src.file("nested.snesmod")) + " inner");
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {
      {"nested.snesmod", "archive has no root manifest.toml"},
      {"again.snesmod", "a.pkg 1.0.0 is already installed"},
      {"again.zip", "SNES mod archives must use the .snesmod extension"},
  };
  const RecompLauncherCModProvider* p = up();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    testing::internal::CaptureStderr();
    EXPECT_EQ(p->install(nullptr, src.file(c.file).c_str()), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // The provider's error gives the bare file name, the line on standard error the whole path.
    // The second is compared in full, so nothing else may be printed.
    EXPECT_EQ(error(), std::string(c.file) + ": not installed: " + c.reason);
    EXPECT_EQ(err, "mods: " + src.file(c.file) + ": not installed: " + c.reason + "\n");
  }
  EXPECT_EQ(p->package_count(nullptr), 1);
  // The refused archive holds b.pkg, and not even an empty folder for it may be left behind.
  EXPECT_FALSE(fs::exists(dir.file("packages/b.pkg")));
}

TEST_F(mod_provider, feature_options_and_resources) {
  // The options are numbered in the order the manifest gives them: n is index 0 and c is index 1.
  install(dir.path, "a.pkg", "1.0.0",
          manifest("a.pkg", "1.0.0",
                   "[[option]]\nfeature = \"main\"\nid = \"n\"\nlabel = \"Laps\"\ntype = \"integer\"\nmin = 0\n"
                   "max = 5\ndefault = 3\n"
                   "[[option]]\nfeature = \"main\"\nid = \"c\"\nlabel = \"Colour\"\ntype = \"choice\"\ndefault = \"red\"\n"
                   "[[option.choice]]\nvalue = \"red\"\nlabel = \"Red\"\n[[option.choice]]\nvalue = \"blue\"\nlabel = \"Blue\"\n"
                   "[[resource]]\nfeature = \"main\"\nid = \"pack\"\nlabel = \"Pack\"\nshared_key = \"msu\"\nrequired = false\n"));
  install(dir.path, "b.pkg", "1.0.0",
          manifest("b.pkg", "1.0.0",
                   "[[resource]]\nfeature = \"main\"\nid = \"other\"\nlabel = \"Other\"\nshared_key = \"msu\"\nrequired = false\n"));
  const RecompLauncherCModProvider* p = up();
  RecompLauncherCModOption o;
  ASSERT_EQ(p->feature_option_get(nullptr, "a.pkg", "main", 0, &o), 1);
  EXPECT_STREQ(o.id, "n");
  // Nothing has been set yet, so the value shown is the default.
  EXPECT_STREQ(o.value, "3");
  EXPECT_EQ(o.type, 2);
  EXPECT_EQ(o.maximum, 5);
  // 7 is above the maximum of 5. The error names the option by its label, Laps, not by its id n.
  EXPECT_EQ(p->feature_set_option(nullptr, "a.pkg", "main", "n", "7"), 0);
  EXPECT_EQ(error(), "Laps is outside its allowed range");
  ASSERT_EQ(p->feature_set_option(nullptr, "a.pkg", "main", "n", "4"), 1);
  ASSERT_EQ(p->feature_option_get(nullptr, "a.pkg", "main", 0, &o), 1);
  EXPECT_STREQ(o.value, "4");
  EXPECT_STREQ(o.default_value, "3");
  // Setting an option is not a choice to switch the feature on or off, so the feature goes on
  // following its default.
  EXPECT_FALSE(state().selection["a.pkg"].features["main"].explicitly_set);
  ASSERT_EQ(p->feature_option_get(nullptr, "a.pkg", "main", 1, &o), 1);
  EXPECT_EQ(o.type, 1);
  EXPECT_EQ(o.choice_count, 2);
  RecompLauncherCModChoice ch;
  ASSERT_EQ(p->feature_choice_get(nullptr, "a.pkg", "main", "c", 1, &ch), 1);
  EXPECT_STREQ(ch.value, "blue");
  EXPECT_STREQ(ch.label, "Blue");
  EXPECT_EQ(p->feature_set_option(nullptr, "a.pkg", "main", "none", "1"), 0);

  ASSERT_EQ(p->feature_resource_count(nullptr, "a.pkg", "main"), 1);
  const std::string file = dir.file("pack.bin");
  // The file has to exist on disk, since the record read below is expected to be valid.
  tessera_test::write_text(file, "msu");
  ASSERT_EQ(p->feature_resource_set_path(nullptr, "a.pkg", "main", "pack", file.c_str()), 1);
  RecompLauncherCModResource r;
  ASSERT_EQ(p->feature_resource_get(nullptr, "b.pkg", "main", 0, &r), 1);
  EXPECT_STREQ(r.id, "other");
  EXPECT_EQ(std::string(r.path), file);  // the shared key reaches the other package
  EXPECT_EQ(r.valid, 1);
  EXPECT_EQ(r.required, 0);
  // An empty path clears the entry. Sharing works both ways: clearing it under b.pkg's id other
  // also empties a.pkg's pack.
  ASSERT_EQ(p->feature_resource_set_path(nullptr, "b.pkg", "main", "other", ""), 1);
  ASSERT_EQ(p->feature_resource_get(nullptr, "a.pkg", "main", 0, &r), 1);
  EXPECT_STREQ(r.path, "");
}
