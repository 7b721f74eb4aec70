// The Mods view against a scripted provider: the package and feature pages,
// the option editors, the resource requests and the ROM PATCH block.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/ui/common/launcher_file_browser.h"
#include "launcher/ui/fake_mod_provider.h"
#include "launcher/ui/frame/launcher_pages.h"
#include "launcher/ui/imgui_headless.h"
#include "launcher/ui/mods/mod_pages.h"
#include "mods/mod_runtime.h"
#include "support/test_support.h"
#include "util/atomic_file.h"

namespace {

// Drives the Mods view without a window system: a headless ImGui context, a model on the SNES
// profile and a scripted provider. The theme and the picker are globals the page code reads, so
// the constructor points them at this object and the destructor resets them; a picker one test
// leaves open would otherwise still be open in the next test, with a callback into a model that is
// gone.
struct View {
  HeadlessImGui ui{900, 560};
  LauncherTheme th = test_theme();
  std::unique_ptr<LauncherModel> m{new LauncherModel()};
  FakeModProvider fake;
  explicit View(bool with_features) : fake(with_features) {
    g_th = &th;
    g_picker = BuiltinPickerState{};
    m->profile = &kSystemProfileSnes;
    // The model borrows the address of the fake's table. A test may therefore change table entries
    // or the fake's vectors after construction, and the next drawn frame works from the changed
    // values.
    m->mod_provider = &fake.table;
  }
  ~View() {
    g_th = nullptr;
    g_picker = BuiltinPickerState{};
  }
  // The window covers the same 900 by 560 area that items() sweeps, so nothing of it lies outside
  // the sweep. Its name "mods" is the root from which ImGui hashes the ids in it, and the tests'
  // id_in("mods", ...) depends on that name.
  void draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(900, 560));
    ImGui::Begin("mods", nullptr, ImGuiWindowFlags_NoDecoration);
    mod_pages_draw(m.get(), th);
    ImGui::End();
  }
  // Gives the ids found on the view, with the position at which press() later clicks. The map is a
  // snapshot: once an action adds, moves or relabels items, a test has to sweep again before it
  // presses something new.
  std::map<ImGuiID, ImVec2> items() { return ui.sweep(ImRect(0, 0, 900, 560), 7, [&] { draw(); }); }
  void press(const std::map<ImGuiID, ImVec2>& found, ImGuiID id) {
    // Id 0 is ImGui's "no item", so a failed lookup stops here instead of clicking somewhere.
    // ASSERT leaves this function and not the calling test, which goes on with the failure
    // recorded.
    ASSERT_TRUE(id && found.count(id));
    ui.click(found.at(id), [&] { draw(); });
  }
  // "Remove" on the detail pane, then "Remove" in its confirmation.
  void remove_in_popup() {
    // The first press just opens the confirmation. The sweep after it draws the popup, so its
    // window exists by the time the loop looks for it.
    press(items(), id_in_child("/##mod_detail_", {"Remove"}));
    auto popup = items();
    ImGuiID confirm = 0;
    // The popup is a window of its own, with "Remove mod package?" within its name. Hashing
    // "Remove" with that window's ID as the seed gives the id ImGui computes for a button directly
    // in the popup, which differs from the detail pane's Remove. If no window matches, confirm
    // stays 0 and press() fails.
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (std::strstr(w->Name, "Remove mod package?")) confirm = ImHashStr("Remove", 0, w->ID);
    press(popup, confirm);
  }
};

}  // namespace

// The needle is compared without regard to case against the package's texts run together. "start
// org" matches because the name "Turbo Start" is followed by the id "org.turbo" with a single
// space between. Null counts as empty and matches, but a needle of two spaces is not trimmed to
// empty: it is searched for as written and found nowhere.
TEST(mod_pages, package_search) {
  RecompLauncherCModPackage p = fake_package("org.turbo", "Turbo Start", "1.0");
  fake_text(p.author, "Ann");
  fake_text(p.description, "makes the countdown shorter");
  struct Case {
    const char* needle;
    bool match;
  } cases[] = {
      {"", true},          {nullptr, true},    {"COUNTDOWN", true}, {"org.tur", true},
      {"aNN", true},       {"turbo start", true}, {"start org", true},  // joined with one space
      {"laps", false},     {"  ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(mod_text_matches(c.needle, p), c.match) << (c.needle ? c.needle : "null");
}

// A piece is a stretch of plain text followed by a link; the link index is -1 when no link
// follows. In "Ann and Bob, with Bob" Ann stands at 0 and Bob at 8 and 18, so the pieces are [0,0)
// with link 1, [3,8) with link 0 and [11,18) with link 0. Position in the text decides the order,
// not position in the link array, and a name is linked again when it recurs.
TEST(mod_pages, author_links_take_the_earliest_occurrence) {
  RecompLauncherCModAuthorLink links[3] = {};
  fake_text(links[0].text, "Bob");
  fake_text(links[0].url, "https://b");
  fake_text(links[1].text, "Ann");
  fake_text(links[1].url, "https://a");
  fake_text(links[2].text, "and");  // no url: never a link
  ModAuthorPiece pieces[8];
  const char* author = "Ann and Bob, with Bob";
  // ASSERT and not EXPECT: the checks below read pieces 0 to 2, which hold results only if three
  // were written.
  ASSERT_EQ(mod_author_pieces(author, links, 3, pieces, 8), 3);
  auto text = [&](const ModAuthorPiece& p) { return std::string(author + p.text_begin, author + p.text_end); };
  EXPECT_EQ(text(pieces[0]), "");
  EXPECT_EQ(pieces[0].link, 1);
  EXPECT_EQ(text(pieces[1]), " and ");
  EXPECT_EQ(pieces[1].link, 0);
  EXPECT_EQ(text(pieces[2]), ", with ");
  EXPECT_EQ(pieces[2].link, 0);
  // Nothing follows the last name: no empty tail piece.
  // No link name in the text: the whole text is one plain piece.
  ASSERT_EQ(mod_author_pieces("Cleo", links, 3, pieces, 8), 1);
  // With no link to end it, the piece runs to the end of the text: four characters for "Cleo".
  EXPECT_EQ(pieces[0].link, -1);
  EXPECT_EQ(pieces[0].text_end, 4u);
  EXPECT_EQ(mod_author_pieces("", links, 3, pieces, 8), 0);
}

// Two functions are checked. The seed is the stored text as a number held to the range, and the
// commit is the typed number held to the range and then rounded down to a whole number of steps
// above the minimum. The grid starts at the minimum, not at 0: with minimum 1 and step 4, a typed
// 8 is one whole step up and becomes 5. A step of 0 rounds nothing.
TEST(mod_pages, integer_editor_arithmetic) {
  struct Case {
    const char* stored;
    int64_t minimum, maximum, step, typed;
    int64_t seed, committed;
  } cases[] = {
      {"57", 0, 100, 10, 57, 57, 50},      {"57", 0, 100, 10, 250, 57, 100},
      {"57", 0, 100, 10, -5, 57, 0},       {"8", 1, 100, 4, 8, 8, 5},
      {"7", 0, 100, 0, 7, 7, 7},           {"7", 0, 100, 1, 7, 7, 7},
      {"abc", 3, 9, 1, 4, 3, 4},           {"", 3, 9, 1, 3, 3, 3},  // empty reads as 0, held to 3
      {"12x", -4, 9, 1, 0, -4, 0},         {"99999999999999999999", 0, 50, 1, 0, 0, 0},
      {"5", 10, 2, 1, 5, 10, 10},          // minimum above maximum: minimum
      {"0", INT64_MIN, INT64_MAX, 4, INT64_MAX, 0, INT64_MAX - 3},  // the whole range: no overflow
  };
  // Text that is not wholly a number, or is too large for 64 bits, seeds the minimum: "12x" gives
  // -4, neither 12 nor 0, and the twenty nines give 0, not the maximum 50. In the whole-range row
  // the distance from the minimum is 2^64-1, which no signed 64-bit value holds; its remainder by
  // 4 is 3, hence INT64_MAX - 3.
  for (const Case& c : cases) {
    RecompLauncherCModOption o{};
    fake_text(o.value, c.stored);
    o.minimum = c.minimum;
    o.maximum = c.maximum;
    o.step = c.step;
    // The seed is not put on the grid. A stored 57 with step 10 is shown as 57, and only a commit
    // turns it into 50.
    EXPECT_EQ(mod_integer_seed(o), c.seed) << c.stored;
    EXPECT_EQ(mod_integer_commit(o, c.typed), c.committed) << c.stored << " " << c.typed;
  }
}

// Without feature slots the provider has nothing for a features page, so drawing switches the
// model to the packages page and offers no button to the other one. The switch happens in the draw
// itself: the test does not set mods_packages_page.
TEST(mod_pages, packages_page_without_feature_slots) {
  View v(false);
  v.fake.packages = {fake_package("a.pkg", "Alpha", "1.0", 1), fake_package("b.pkg", "Beta", "2.0", 0)};
  v.fake.versions = {"2.0"};  // one version: no rollback combo
  v.m->mods_selected_package = 1;
  auto found = v.items();
  EXPECT_FALSE(found.count(id_in("mods", {"Features"})));
  EXPECT_EQ(v.m->mods_packages_page, 1);
  // A row's id is hashed from the package index and the complete label, so these lookups check the
  // label too. A changed version, state word or even the two spaces before the bracket would make
  // the row impossible to find.
  EXPECT_TRUE(found.count(id_in_child("/##mod_list_", {"#1", "Beta\n2.0  [disabled]"})));
  EXPECT_TRUE(found.count(id_in_child("/##mod_list_", {"#0", "Alpha\n1.0  [enabled]"})));
  EXPECT_FALSE(found.count(id_in_child("/##mod_detail_", {"##mod_version"})));
  v.press(found, id_in_child("/##mod_detail_", {"Enabled"}));
  ASSERT_EQ(v.fake.calls.size(), 1u);
  // Beta is index 1 and starts disabled, so the click on the box asks for 1. The log entry shows
  // both that the selected package was meant and that the new state was sent, not the old one.
  EXPECT_EQ(v.fake.calls[0], "enable b.pkg 1");

  // The archive defaults: a null extension and label. With no archive lying
  // in the mods folders the browser opens at the ROM's folder, but the ROM
  // is not filled in as the package to install.
  tessera_test::TempDir roms;
  // The ROM lies in a temporary folder of its own, so the folder the browser opens at can be told
  // apart from any default.
  tessera_test::write_text(roms.file("game.sfc"), "not a package");
  launcher_model_set_rom(v.m.get(), roms.file("game.sfc").c_str());
  found = v.items();
  v.press(found, id_in("mods", {"Install .vizivu"}));
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Install Mod Package");
  EXPECT_EQ(g_picker.patterns, std::vector<std::string>{"*.vizivu"});
  EXPECT_EQ(g_picker.filter_label, "Orrery mod package (.vizivu)");
  EXPECT_STREQ(g_picker.dir, roms.path.c_str());
  EXPECT_STREQ(g_picker.name, "");
  // Finishing the picker stands for the user's choice and runs the callback that the button
  // registered. The path need not exist, since the fake provider just records the call.
  builtin_picker_finish("/x/new.vizivu");
  EXPECT_EQ(v.fake.calls.back(), "install /x/new.vizivu");
  EXPECT_STREQ(v.m->mods_status, "Package installed. Changes apply when you press PLAY.");
  // A refused install with no text: the generic failure; cancel does nothing.
  v.fake.refuse_nth("install", 1);
  v.press(found, id_in("mods", {"Install .vizivu"}));
  builtin_picker_finish("/x/bad.vizivu");
  EXPECT_STREQ(v.m->mods_status, "The mod operation failed.");
  // The count is compared before and after because cancelling must leave the provider unasked;
  // looking at the last call alone would not show a repeated one.
  const size_t calls = v.fake.calls.size();
  v.press(found, id_in("mods", {"Install .vizivu"}));
  builtin_picker_finish(nullptr);
  EXPECT_EQ(v.fake.calls.size(), calls);
}

// Two installed versions bring up the version combo that a single version leaves out. The first
// removal is refused: the provider's text is shown, the selection stays on index 1 and the popup
// closes all the same. The second succeeds, and the selection moves from 1 to 0.
TEST(mod_pages, remove_moves_the_selection_up_and_reports_refusals) {
  View v(false);
  v.fake.packages = {fake_package("a.pkg", "Alpha", "1.0"), fake_package("b.pkg", "Beta", "2.0")};
  v.fake.versions = {"1.0", "2.0"};
  v.fake.current_version = "2.0";
  v.m->mods_selected_package = 1;
  auto found = v.items();
  EXPECT_TRUE(found.count(id_in_child("/##mod_detail_", {"##mod_version"})));
  v.fake.refuse_nth("remove", 1);
  v.fake.error = "Disable this package's features before removing it.";
  v.remove_in_popup();
  EXPECT_EQ(v.fake.calls.back(), "remove b.pkg 2.0");
  EXPECT_STREQ(v.m->mods_status, "Disable this package's features before removing it.");
  EXPECT_EQ(v.m->mods_selected_package, 1);
  // With this flag ImGui ignores the name and asks whether any popup is open, so the check needs
  // no current window to hash the name in.
  EXPECT_FALSE(ImGui::IsPopupOpen("Remove mod package?", ImGuiPopupFlags_AnyPopupId));
  v.remove_in_popup();
  EXPECT_EQ(v.m->mods_selected_package, 0);
}

TEST(mod_pages, search_and_hidden_packages_repair_the_selection) {
  View v(true);
  v.m->mods_packages_page = 1;
  v.fake.table.conceal_hidden_features = 1;
  v.fake.packages = {fake_package("a.pkg", "Alpha", "1.0"), fake_package("b.pkg", "Beta", "2.0"),
                     fake_package("c.pkg", "Gamma", "3.0")};
  // The only feature of a.pkg is hidden and switched off. With conceal_hidden_features set, that
  // takes the whole package off the list, while its index in the provider's array stays taken.
  RecompLauncherCModFeature hidden = fake_feature("a.pkg", "x", "X", "");
  hidden.hidden = 1;
  v.fake.features = {hidden, fake_feature("b.pkg", "y", "Y", ""), fake_feature("c.pkg", "z", "Z", "")};
  // A selection on a concealed package moves to the first listed one.
  v.m->mods_selected_package = 0;
  // A single frame is enough: the selection is repaired while drawing, from the concealed index 0
  // to index 1, the first package still listed.
  v.ui.frame([&] { v.draw(); });
  EXPECT_EQ(v.m->mods_selected_package, 1);
  // A search that hides the selected package keeps it selected and detailed.
  v.m->mods_selected_package = 2;
  std::snprintf(v.m->mods_search, sizeof v.m->mods_search, "%s", "nothing like it");
  auto found = v.items();
  // Being concealed and being filtered out are treated differently. The search drops Gamma's row,
  // yet the selection holds and the detail pane goes on offering Remove for it, so typing in the
  // search box does not change what the user is working on.
  EXPECT_EQ(v.m->mods_selected_package, 2);
  EXPECT_FALSE(found.count(id_in_child("/##mod_list_", {"#2", "Gamma\n3.0"})));
  EXPECT_TRUE(found.count(id_in_child("/##mod_detail_", {"Remove"})));
  // With feature slots the labels carry no state and there is no Enabled box.
  v.m->mods_search[0] = 0;
  found = v.items();
  EXPECT_TRUE(found.count(id_in_child("/##mod_list_", {"#2", "Gamma\n3.0"})));
  EXPECT_FALSE(found.count(id_in_child("/##mod_detail_", {"Enabled"})));
  EXPECT_TRUE(found.count(id_in("mods", {"Features"})));
}

TEST(mod_features, list_order_and_selection_repair) {
  View v(true);
  // Hidden but switched on, so it is still listed. Further down the test clears enabled on it, and
  // the listed count falls from 5 to 4.
  RecompLauncherCModFeature hidden_on = fake_feature("p", "h", "Hidden", "Tools", 1);
  hidden_on.hidden = 1;
  v.fake.features = {
      fake_feature("q", "b", "Beta", "Tools"), fake_feature("p", "b", "Beta", "Tools"),
      fake_feature("p", "a", "Alpha", ""),     hidden_on,
      fake_feature("p", "c", "Aardvark", "Tools"),
  };
  v.fake.features[4].maturity = 1;
  v.m->mods_selected_feature = 3;
  int listed = 0;
  std::vector<ModFeatureListItem> list = mod_feature_list(v.m.get(), &listed);
  EXPECT_EQ(listed, 5);
  std::vector<int> order;
  // The items carry indices into the provider's array, and mods_selected_feature holds such an
  // index too, not a row number. Sorting or filtering the list therefore does not alter what a
  // selection refers to.
  for (const auto& item : list) order.push_back(item.index);
  // Sorted by group, then name, then package id: Alpha (2) has no group, then in Tools come
  // Aardvark (4), Beta of p (1), Beta of q (0) and Hidden (3).
  EXPECT_EQ(order, (std::vector<int>{2, 4, 1, 0, 3}));  // empty group first; equal names by package id
  EXPECT_EQ(v.m->mods_selected_feature, 3);
  // Searching for the tier's long label finds the experimental feature only.
  std::snprintf(v.m->mods_search, sizeof v.m->mods_search, "%s", "Experimental");
  list = mod_feature_list(v.m.get(), &listed);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].index, 4);
  EXPECT_EQ(v.m->mods_selected_feature, 3);  // listed but hidden by the search: kept
  // The hidden feature switched off vanishes; the selection goes to the
  // first item of the sorted list.
  v.m->mods_search[0] = 0;
  v.fake.features[3].enabled = 0;
  list = mod_feature_list(v.m.get(), &listed);
  EXPECT_EQ(listed, 4);
  // The selection was 3, the feature that has just vanished. It goes to array index 2 because
  // Alpha heads the sorted list, not because 2 is the neighbour of 3.
  EXPECT_EQ(v.m->mods_selected_feature, 2);
  // An index past the end is pulled back to the last; no features resets it to 0.
  v.m->mods_selected_feature = 40;
  mod_feature_list(v.m.get(), &listed);
  EXPECT_EQ(v.m->mods_selected_feature, 4);
  v.fake.features.clear();
  v.m->mods_selected_feature = 3;
  EXPECT_TRUE(mod_feature_list(v.m.get(), &listed).empty());
  EXPECT_EQ(v.m->mods_selected_feature, 0);
}

// Switching everything off either succeeds as a whole or is taken back. The third call is refused,
// so the two features already off are switched on again in reverse order, 1 before 0; feature 2
// needs no undoing because its own switch did not take effect.
TEST(mod_features, disable_all_undoes_itself_when_a_switch_fails) {
  View v(true);
  for (int i = 0; i < 5; i++) v.fake.features.push_back(fake_feature("p", std::to_string(i), "F", "", 1));
  v.fake.features.push_back(fake_feature("p", "off", "Off", "", 0));
  v.fake.refuse_nth("feature_enable", 3);
  v.fake.error = "Cannot switch 2 off.";
  mod_disable_all_features(v.m.get());
  EXPECT_EQ(v.fake.calls, (std::vector<std::string>{"feature_enable p/0 0", "feature_enable p/1 0",
                                                    "feature_enable p/2 0", "feature_enable p/1 1",
                                                    "feature_enable p/0 1"}));
  // The calls alone would not prove the undoing; the stored states show that the five features
  // ended as they began.
  for (int i = 0; i < 5; i++) EXPECT_EQ(v.fake.features[size_t(i)].enabled, 1);
  EXPECT_STREQ(v.m->mods_status, "Cannot switch 2 off.");
  v.fake.calls.clear();
  v.fake.refuse = 0;
  mod_disable_all_features(v.m.get());
  // Five calls for six features: the one that was off from the start is not touched. That matters
  // for the undoing as well, which must not switch on something the user had off.
  EXPECT_EQ(v.fake.calls.size(), 5u);
  EXPECT_STREQ(v.m->mods_status, "All mod features disabled. Changes apply on PLAY.");
  v.fake.calls.clear();
  mod_disable_all_features(v.m.get());  // nothing on: same message, no calls
  EXPECT_TRUE(v.fake.calls.empty());
  EXPECT_STREQ(v.m->mods_status, "All mod features disabled. Changes apply on PLAY.");
}

// The feature is switched on first and the files are asked for afterwards, one picker at a time:
// finishing one stores the path and opens the next required resource that has none. The optional
// "Extra" stands first in the list but is passed over. Cancelling ends the chain with a status
// line naming the file still wanted.
TEST(mod_features, switching_on_asks_for_each_missing_required_file) {
  View v(true);
  v.fake.features = {fake_feature("p", "f", "Voices", "")};
  v.fake.resources["f"] = {fake_resource("opt", "Extra", 0), fake_resource("one", "First", 1, "*.bin"),
                           fake_resource("two", "Second", 1, "*.pcm, *.wav,,")};
  auto found = v.items();
  v.press(found, id_in_child("/##mod_feature_list_", {"##general", "p", "f", "##enabled"}));
  EXPECT_EQ(v.fake.calls.front(), "feature_enable p/f 1");
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "First");
  builtin_picker_finish("/d/one.bin");
  EXPECT_EQ(v.fake.calls.back(), "set_path f/one /d/one.bin");
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Second");
  // Pattern pieces are kept as written, a leading space included.
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.pcm", " *.wav"}));
  builtin_picker_finish(nullptr);
  EXPECT_FALSE(g_picker.open);
  EXPECT_STREQ(v.m->mods_status, "Second not selected. Select it under Files before PLAY.");
  // A refused path ends the chain with the provider's text.
  v.fake.resources["f"][1].path[0] = 0;
  // "one" has just lost its path, so it is asked for again, and "two" is still without one since
  // its picker was cancelled. The picker being closed after the refusal thus shows that the chain
  // stopped, not that it ran out of files.
  v.fake.refuse_nth("set_path", 1);
  v.fake.error = "Unknown resource.";
  prompt_missing_mod_resources(v.m.get(), "p", "f", 0);
  builtin_picker_finish("/d/x.bin");
  EXPECT_FALSE(g_picker.open);
  EXPECT_STREQ(v.m->mods_status, "Unknown resource.");
}

// The resource's format picks the button wording, and its path decides between "Change folder" and
// "Select folder". Clearing goes to the provider as an ordinary set_path with an empty path, which
// is why the logged call ends in a space.
TEST(mod_features, resources_section_buttons) {
  View v(true);
  v.fake.features = {fake_feature("p", "f", "Music", "", 1)};
  RecompLauncherCModResource folder = fake_resource("pack", "Pack", 0);
  fake_text(folder.format, "folder");
  fake_text(folder.path, "/music/pack");
  v.fake.resources["f"] = {folder};
  auto found = v.items();
  EXPECT_TRUE(found.count(id_in_child("/##mod_feature_detail_", {"pack", "Change folder"})));
  EXPECT_TRUE(found.count(id_in_child("/##mod_feature_detail_", {"pack", "Open folder"})));
  v.press(found, id_in_child("/##mod_feature_detail_", {"pack", "Clear selection"}));
  EXPECT_EQ(v.fake.calls.back(), "set_path f/pack ");
  EXPECT_STREQ(v.m->mods_status, "Pack selection cleared. Changes apply on PLAY.");
  // Clearing changes the button's label and with it the id, so the earlier sweep has no entry for
  // "Select folder".
  found = v.items();
  v.press(found, id_in_child("/##mod_feature_detail_", {"pack", "Select folder"}));
  EXPECT_TRUE(g_picker.open);
  EXPECT_EQ(g_picker.kind, 2);
  EXPECT_STREQ(g_picker.title, "Pack");
}

TEST(mod_options, boolean_and_read_only_rows) {
  View v(true);
  RecompLauncherCModFeature f = fake_feature("p", "f", "F", "", 1);
  // The count belongs to the feature record and is separate from the fake's option vector, so a
  // test must keep the two in step.
  f.option_count = 2;
  v.fake.features = {f};
  RecompLauncherCModOption loud{};
  fake_text(loud.id, "loud");
  fake_text(loud.label, "Loud");
  fake_text(loud.value, "TRUE");  // only the exact "true" is on
  RecompLauncherCModOption locked = loud;
  fake_text(locked.id, "locked");
  fake_text(locked.label, "Locked");
  locked.read_only = 1;
  v.fake.options = {loud, locked};
  auto found = v.items();
  v.press(found, id_in_child("/##mod_feature_detail_", {"locked", "Locked"}));
  EXPECT_TRUE(v.fake.calls.empty());
  v.press(found, id_in_child("/##mod_feature_detail_", {"loud", "Loud"}));
  ASSERT_EQ(v.fake.calls.size(), 1u);
  // Since "TRUE" counts as off, the click asks for "true"; had it been read as on, the call would
  // say "false".
  EXPECT_EQ(v.fake.calls[0], "feature_set_option p/f loud true");
}

TEST(mod_options, integer_step_button_commits_on_the_grid) {
  View v(true);
  RecompLauncherCModFeature f = fake_feature("p", "f", "F", "", 1);
  f.option_count = 1;
  v.fake.features = {f};
  RecompLauncherCModOption laps{};
  fake_text(laps.id, "laps");
  fake_text(laps.label, "Laps");
  fake_text(laps.value, "57");
  laps.type = 2;
  laps.maximum = 100;
  laps.step = 10;
  v.fake.options = {laps};
  auto found = v.items();
  // The id is hashed from the option's id and not from its place in the list, so it still holds
  // after a second option is added below.
  const ImGuiID plus = id_in_child("/##mod_feature_detail_", {"laps", "##integer", "+"});
  v.press(found, plus);
  ASSERT_EQ(v.fake.calls.size(), 1u);
  EXPECT_EQ(v.fake.calls[0], "feature_set_option p/f laps 60");  // 57 + 10, down onto the grid
  // An empty stored value starts the field at the minimum, not at 0.
  v.fake.features[0].option_count = 2;
  RecompLauncherCModOption empty = laps;
  fake_text(empty.id, "fresh");
  fake_text(empty.label, "Fresh");
  fake_text(empty.value, "");
  empty.minimum = 3;
  empty.maximum = 9;
  empty.step = 1;
  v.fake.options.push_back(empty);
  found = v.items();
  v.press(found, id_in_child("/##mod_feature_detail_", {"fresh", "##integer", "+"}));
  // The empty value is held up to the minimum 3, and one step of 1 gives 4. Starting from 0, the
  // step would give 1 and the commit would hold that to 3.
  EXPECT_EQ(v.fake.calls.back(), "feature_set_option p/f fresh 4");
  v.fake.error = "Laps is locked.";
  v.fake.refuse_nth("feature_set_option", 1);
  v.press(found, plus);
  EXPECT_STREQ(v.m->mods_status, "Laps is locked.");
}

TEST(mod_pages, load_issues_header_counts) {
  View v(false);
  RecompLauncherCModDiagnostic issue{};
  fake_text(issue.message, "bad manifest");
  // The table's entries are plain function pointers, so the lambdas below cannot capture the view.
  // They reach its issue list through this static pointer, which is valid only while this test's
  // View lives.
  static std::vector<RecompLauncherCModDiagnostic>* s_issues;
  s_issues = &v.fake.load_issues;
  v.fake.table.load_issue_count = [](void*) { return int(s_issues->size()); };
  v.fake.table.load_issue_get = [](void*, int i, RecompLauncherCModDiagnostic* out) {
    *out = (*s_issues)[size_t(i)];
    return 1;
  };
  auto found = v.items();
  // With no issues the header is left out altogether, not shown with a zero count; with issues,
  // one takes the singular and two the plural.
  EXPECT_FALSE(found.count(id_in("mods", {"0 mod packages could not be loaded"})));
  v.fake.load_issues = {issue};
  found = v.items();
  EXPECT_TRUE(found.count(id_in("mods", {"1 mod package could not be loaded"})));
  v.fake.load_issues = {issue, issue};
  found = v.items();
  EXPECT_TRUE(found.count(id_in("mods", {"2 mod packages could not be loaded"})));
}

// Over the real mod runtime: a package whose manifest cannot be read leaves
// the Mods view there, says what is wrong with it above both pages, and lists
// it among the installed packages, where it can be removed.
TEST(mod_pages, a_package_that_cannot_be_loaded_can_be_removed) {
  tessera_test::TempDir dir;
  const std::string sha(64, 'a');
  auto manifest = [&](const std::string& id) {
    return "format_version = 1\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
           "\"\n\n[[target]]\ngame_id = \"kestrelix\"\nrom_sha256 = \"" + sha +
           "\"\n\n[[feature]]\nid = \"main\"\nname = \"Main\"\n";
  };
  for (const char* id : {"a.pkg", "b.pkg"}) std::filesystem::create_directories(dir.file("packages/") + id + "/1.0.0");
  tessera_test::write_text(dir.file("packages/a.pkg/1.0.0/manifest.toml"), manifest("a.pkg"));
  tessera_test::write_text(dir.file("packages/b.pkg/1.0.0/manifest.toml"), manifest("b.pkg") + "oops\n");
  // Initialization still returns 1: one unreadable package is reported as a load issue and does
  // not keep the runtime from starting with the others.
  ASSERT_EQ(snes_mod_runtime_initialize_c(dir.path.c_str(), "kestrelix", sha.c_str()), 1)
      << snes_mod_runtime_last_error_c();
  View v(true);
  v.m->mod_provider = snes_mod_runtime_launcher_provider_c();
  ASSERT_NE(v.m->mod_provider, nullptr);
  std::string text = v.ui.frame_text([&] { v.draw(); });
  EXPECT_NE(text.find("1 mod package could not be loaded"), std::string::npos) << text;
  EXPECT_NE(text.find("b.pkg 1.0.0: invalid manifest line 13"), std::string::npos) << text;
  EXPECT_NE(text.find(dir.file("packages/b.pkg/1.0.0")), std::string::npos) << text;
  // The real provider names its own archive extension, so the default wording used for a null
  // extension must not show up.
  EXPECT_EQ(text.find("vizivu"), std::string::npos) << text;

  auto found = v.items();
  v.press(found, id_in("mods", {"Installed packages"}));
  found = v.items();
  // The package that failed to load has a row of its own at index 1, after a.pkg, so it can be
  // selected and removed like any other.
  v.press(found, id_in_child("/##mod_list_", {"#1", "b.pkg\n1.0.0"}));
  EXPECT_EQ(v.m->mods_selected_package, 1);
  text = v.ui.frame_text([&] { v.draw(); });
  EXPECT_NE(text.find("This package cannot be loaded: invalid manifest line 13"), std::string::npos) << text;
  v.remove_in_popup();
  // A removal that succeeds leaves the status line empty. The folder on disk is the proof,
  // together with the neighbouring package being untouched.
  EXPECT_STREQ(v.m->mods_status, "");
  EXPECT_FALSE(std::filesystem::exists(dir.file("packages/b.pkg/1.0.0")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("packages/a.pkg/1.0.0/manifest.toml")));
  text = v.ui.frame_text([&] { v.draw(); });
  EXPECT_EQ(text.find("could not be loaded"), std::string::npos) << text;
  // Leave the runtime as unready as it found it.
  snes_mod_runtime_initialize_c(dir.path.c_str(), "", sha.c_str());
}

// Over the real mod runtime of a program shared by players who cannot write
// its folder: Remove on a package that lies beside the program says why on
// the Mods view and on standard error, and leaves the package there.
TEST(mod_pages, remove_beside_the_program_says_why) {
  tessera_test::TempDir dir;
  const std::string sha(64, 'a');
  // Two roots go to the runtime: the player's own folder first, then the one beside the program.
  // The test takes no write permission away, so the refusal follows from which root the package
  // lies under.
  const std::string own = dir.file("work"), beside = dir.file("program/mods/preloaded");
  auto install = [&](const std::string& root, const std::string& id, const std::string& name) {
    const std::string folder = root + "/packages/" + id + "/1.0.0";
    std::filesystem::create_directories(folder);
    tessera_test::write_text(folder + "/manifest.toml",
                             "format_version = 1\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + name +
                                 "\"\n\n[[target]]\ngame_id = \"kestrelix\"\nrom_sha256 = \"" + sha +
                                 "\"\n\n[[feature]]\nid = \"main\"\nname = \"Main\"\n");
    return folder;
  };
  install(own, "a.pkg", "Alpha");
  const std::string folder = install(beside, "b.pkg", "Bee Tracks");
  ASSERT_EQ(snes_mod_runtime_initialize_shared_c(own.c_str(), beside.c_str(), "kestrelix", sha.c_str()), 1)
      << snes_mod_runtime_last_error_c();
  View v(true);
  v.m->mod_provider = snes_mod_runtime_launcher_provider_c();
  ASSERT_NE(v.m->mod_provider, nullptr);
  v.ui.frame([&] { v.draw(); });  // the view's windows exist before their items are looked up
  v.press(v.items(), id_in("mods", {"Installed packages"}));
  v.press(v.items(), id_in_child("/##mod_list_", {"#1", "Bee Tracks\n1.0.0"}));
  ASSERT_EQ(v.m->mods_selected_package, 1);
  // Capturing starts just before the removal and ends right after it, so err holds what the
  // removal printed and nothing from the setup.
  testing::internal::CaptureStderr();
  v.remove_in_popup();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string want = "Cannot remove Bee Tracks 1.0.0: it lies beside the program, in a folder you cannot write.";
  EXPECT_EQ(std::string(v.m->mods_status), want);
  const std::string text = v.ui.frame_text([&] { v.draw(); });
  EXPECT_NE(text.find(want), std::string::npos) << text;
  // The two messages serve different readers: the view names the package by its display name and
  // mentions no path, while standard error gives the id and the full folder.
  EXPECT_NE(err.find("mods: cannot remove b.pkg 1.0.0: it lies beside the program, in " + folder +
                     ", which you cannot write\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(std::filesystem::exists(folder + "/manifest.toml"));
  EXPECT_EQ(v.m->mods_selected_package, 1) << "the selection stays on the package";
  snes_mod_runtime_initialize_c(own.c_str(), "", sha.c_str());
}

// Over the real mod runtime: archives put into the mods folders by hand are
// named on the view under a header of their own, with how to install them
// and where they lie; packages that cannot be loaded keep their own count.
TEST(mod_pages, archives_put_into_the_mods_folders_are_named) {
  tessera_test::TempDir dir;
  const std::string sha(64, 'a');
  const std::string root = dir.file("mods/preloaded");
  std::filesystem::create_directories(root + "/packages/b.pkg/1.0.0");
  tessera_test::write_text(root + "/packages/b.pkg/1.0.0/manifest.toml", "oops\n");
  // One archive lies in the mods folder above the root and the other in the root itself, and both
  // places are looked through. Two bytes are no complete archive, so being named here does not
  // depend on the file being a readable package.
  tessera_test::write_text(dir.file("mods/first.snesmod"), "PK");
  tessera_test::write_text(root + "/second.snesmod", "PK");
  ASSERT_EQ(snes_mod_runtime_initialize_c(root.c_str(), "kestrelix", sha.c_str()), 1) << snes_mod_runtime_last_error_c();
  View v(true);
  v.m->mod_provider = snes_mod_runtime_launcher_provider_c();
  ASSERT_NE(v.m->mod_provider, nullptr);
  // The notices stand above both pages, so whichever page the user is on shows them. The broken
  // package counts as 1 and the archives as 2; neither is added to the other's number.
  for (uint8_t page : {0, 1}) {
    SCOPED_TRACE(page ? "packages page" : "features page");
    v.m->mods_packages_page = page;
    const std::string text = v.ui.frame_text([&] { v.draw(); });
    EXPECT_NE(text.find("1 mod package could not be loaded"), std::string::npos) << text;
    EXPECT_NE(text.find("2 mod archives are not installed"), std::string::npos) << text;
    for (const char* name : {"first.snesmod", "second.snesmod"})
      EXPECT_NE(text.find(std::string(name) +
                          " is not installed: press \"Install .snesmod\" and choose this file to install it."),
                std::string::npos)
          << text;
    EXPECT_NE(text.find(dir.file("mods/first.snesmod")), std::string::npos) << text;
    EXPECT_NE(text.find(root + "/second.snesmod"), std::string::npos) << text;
  }
  // "Install .snesmod" opens where such an archive lies, with nothing filled
  // in as the choice (the ROM elsewhere is no package).
  std::filesystem::create_directories(dir.file("roms"));
  tessera_test::write_text(dir.file("roms/game.sfc"), "not a package");
  launcher_model_set_rom(v.m.get(), dir.file("roms/game.sfc").c_str());
  v.press(v.items(), id_in("mods", {"Install .snesmod"}));
  ASSERT_TRUE(g_picker.open);
  // Archives lie in two folders here, and the browser opens at the runtime's root, not at the mods
  // folder above it or at the ROM's folder.
  EXPECT_STREQ(g_picker.dir, root.c_str());
  EXPECT_STREQ(g_picker.name, "");
  builtin_picker_finish(nullptr);
  snes_mod_runtime_initialize_c(root.c_str(), "", sha.c_str());
}

// PLAY with a changed selection on a full disk: the status line on the view
// says the system's reason and the way out; undoing the change lets PLAY go
// on with the disk still full.
TEST(mod_pages, play_on_a_full_disk_says_why_and_the_way_out) {
  tessera_test::TempDir dir;
  const std::string sha(64, 'a');
  std::filesystem::create_directories(dir.file("packages/a.pkg/1.0.0"));
  tessera_test::write_text(dir.file("packages/a.pkg/1.0.0/manifest.toml"),
                           "format_version = 1\nid = \"a.pkg\"\nversion = \"1.0.0\"\nname = \"A\"\n\n[[target]]\n"
                           "game_id = \"kestrelix\"\nrom_sha256 = \"" + sha +
                               "\"\n\n[[feature]]\nid = \"main\"\nname = \"Main\"\n");
  ASSERT_EQ(snes_mod_runtime_initialize_c(dir.path.c_str(), "kestrelix", sha.c_str()), 1)
      << snes_mod_runtime_last_error_c();
  View v(true);
  v.m->mod_provider = snes_mod_runtime_launcher_provider_c();
  ASSERT_NE(v.m->mod_provider, nullptr);
  const RecompLauncherCModProvider* p = v.m->mod_provider;
  // This changes the selection in memory. Nothing reaches the disk until the commit, which is
  // where the failure set up next takes effect.
  ASSERT_EQ(p->feature_enable(p->user_data, "a.pkg", "main", 1), 1);
  // Makes the write step of atomic file writes fail as on a full disk. It stays in force until
  // reset below, so the second commit runs under the same condition as the first.
  atomic_file_fail_step_for_tests(kAtomicStepWrite, ENOSPC);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(mod_commit_launch(v.m.get()));
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string want =
      "cannot finish writing mod state: No space left on device. Free some disk space, or undo your changes to the "
      "mods, then press PLAY again.";
  EXPECT_EQ(std::string(v.m->mods_status), want);
  EXPECT_NE(err.find("mods: " + want + "\n"), std::string::npos) << err;
  for (uint8_t page : {0, 1}) {
    v.m->mods_packages_page = page;
    const std::string text = v.ui.frame_text([&] { v.draw(); });
    EXPECT_NE(text.find(want), std::string::npos) << text;
  }
  ASSERT_EQ(p->feature_enable(p->user_data, "a.pkg", "main", 0), 1);
  // With the feature off again the selection matches what is stored, so the commit has nothing to
  // write and does not meet the failing step. Were it to write regardless, a player with a full
  // disk could not start the game at all.
  EXPECT_TRUE(mod_commit_launch(v.m.get())) << v.m->mods_status;
  // The forced failure is process-wide state; left on, it would make later atomic writes in the
  // same test program fail.
  atomic_file_fail_step_for_tests(kAtomicStepNone);
  // Neither commit left a file: the first failed while writing and the second had nothing to
  // write.
  EXPECT_FALSE(std::filesystem::exists(dir.file("state.toml")));
  snes_mod_runtime_initialize_c(dir.path.c_str(), "", sha.c_str());
}

TEST(mod_pages, rom_patch_block) {
  View v(false);
  v.m->mod_provider = nullptr;
  auto found = v.items();
  EXPECT_TRUE(found.empty());  // neither a provider nor a patch: nothing at all
  v.m->rom_patch_offered = 1;
  found = v.items();
  // Looked up after a sweep with the block offered, because the child window has to exist before
  // ids inside it can be found.
  const ImGuiID enable = id_in_child("/##rom_patch_", {"Enable ROM patch"});
  const ImGuiID clear = id_in_child("/##rom_patch_", {"Clear"});
  v.press(found, enable);
  EXPECT_EQ(v.m->settings.rom_patch_enabled, 0);
  EXPECT_STREQ(v.m->rom_patch_status, "Select a patch file first.");
  // A disabled button is still found by the sweep, so press() does click it. The unchanged status
  // line shows that the click had no effect.
  v.press(found, clear);  // disabled while no path is set: nothing happens
  EXPECT_STREQ(v.m->rom_patch_status, "Select a patch file first.");
  v.press(found, id_in_child("/##rom_patch_", {"Browse..."}));
  ASSERT_TRUE(g_picker.open);
  EXPECT_STREQ(g_picker.title, "Select ROM patch");
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.ips", "*.ips32", "*.bps"}));
  EXPECT_EQ(g_picker.filter_label, "ROM patches");
  builtin_picker_finish("/p/fan-translation.bps");
  // Choosing a file also switches the patch on, so the user need not press Enable again after the
  // earlier refusal. Clear undoes both, the path and the switch.
  EXPECT_EQ(v.m->settings.rom_patch_enabled, 1);
  EXPECT_STREQ(v.m->settings.rom_patch_path, "/p/fan-translation.bps");
  found = v.items();
  v.press(found, clear);
  EXPECT_EQ(v.m->settings.rom_patch_enabled, 0);
  EXPECT_STREQ(v.m->settings.rom_patch_path, "");
  // With a provider the mod pages follow the block.
  v.m->mod_provider = &v.fake.table;
  found = v.items();
  EXPECT_TRUE(found.count(enable));
  EXPECT_TRUE(found.count(id_in("mods", {"Install .vizivu"})));
}
