// The disc list and sibling-disc autofill, on files in a temporary folder.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "support/test_support.h"

namespace {

using tessera_test::TempDir;
using tessera_test::write_text;

// Builds a model from pairs of disc number and default file name. The strings and rows are members
// so that they live as long as the model set up from them.
struct DiscSet {
  std::vector<std::string> defaults;
  std::vector<LauncherDiscRow> rows;
  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();

  DiscSet(const TempDir& dir, const std::vector<std::pair<int, std::string>>& discs) {
    // All the paths are stored before any row takes a c_str(): a later push_back could move the
    // strings and leave earlier rows with dangling pointers.
    for (const auto& d : discs) defaults.push_back(dir.file(d.second));
    for (size_t i = 0; i < discs.size(); i++) rows.push_back({discs[i].first, nullptr, defaults[i].c_str()});
    RecompLauncherCGame g{};
    g.system_name = "PLAYSTATION";
    g.discs = rows.data();
    g.disc_count = static_cast<int>(rows.size());
    launcher_model_init(m.get(), nullptr, &g, nullptr);
  }
};

// Autofill takes the first disc whose file exists as its reference, swaps the disc number in that
// name for a missing disc's number, and accepts the result if such a file is present. For "Game
// (Disc 1).bin" and missing disc 2 it finds "Game (Disc 2).bin". The number must match as a whole,
// so "Disc 10" is no reference for disc 1 and "Disc 20" is not picked for disc 2.
TEST(launcher_model_discs, autofill_edges) {
  struct Case {
    const char* name;
    std::vector<std::string> files;                    // present in the folder
    std::vector<std::pair<int, std::string>> discs;    // number, default file
    int filled;
    std::vector<std::string> paths;                    // file names after autofill
  } cases[] = {
      {"fills disc 2", {"Game (Disc 1).bin", "Game (Disc 2).bin"}, {{1, "Game (Disc 1).bin"}, {2, "d2.bin"}}, 1,
       {"Game (Disc 1).bin", "Game (Disc 2).bin"}},
      {"keeps the case", {"GAME DISC 1.bin", "GAME DISC 2.bin"}, {{1, "GAME DISC 1.bin"}, {2, "d2.bin"}}, 1,
       {"GAME DISC 1.bin", "GAME DISC 2.bin"}},
      {"disc 10 is not disc 1", {"Game Disc 10.bin", "Game Disc 20.bin", "Game Disc 2.bin", "Game Disc 20.bin"},
       {{1, "Game Disc 10.bin"}, {2, "d2.bin"}}, 0, {"Game Disc 10.bin", "d2.bin"}},
      {"word without space", {"game_cd1.iso", "game_cd3.iso"}, {{1, "game_cd1.iso"}, {3, "d3.iso"}}, 1,
       {"game_cd1.iso", "game_cd3.iso"}},
      {"equal numbers never", {"Game Disc 1.bin", "Game Disc 2.bin"}, {{1, "Game Disc 1.bin"}, {1, "d2.bin"}}, 0,
       {"Game Disc 1.bin", "d2.bin"}},
      {"default numbers", {"x disc 1.bin", "x disc 2.bin", "x disc 3.bin"},
       {{0, "x disc 1.bin"}, {0, "d2.bin"}, {-4, "d3.bin"}}, 2, {"x disc 1.bin", "x disc 2.bin", "x disc 3.bin"}},
      {"reference is the first ready disc", {"a cd 2.img", "a cd 1.img"}, {{1, "none.img"}, {2, "a cd 2.img"}}, 1,
       {"a cd 1.img", "a cd 2.img"}},
      {"no ready disc", {}, {{1, "p1.bin"}, {2, "p2.bin"}}, 0, {"p1.bin", "p2.bin"}},
  };
  // Each case gets a fresh folder, since a file left by an earlier case could be taken for a
  // sibling.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const std::string& f : c.files) write_text(dir.file(f), "image");
    DiscSet set(dir, c.discs);
    // The result counts the discs newly filled, not those ready: in "default numbers" the numbers
    // 0, 0 and -4 become 1, 2 and 3, disc 1 is already there, and the answer is 2.
    EXPECT_EQ(launcher_model_autofill_sibling_discs(set.m.get()), c.filled);
    // Discs that were not filled are compared too; they must keep their default path, such as
    // d2.bin.
    for (size_t i = 0; i < c.paths.size(); i++)
      EXPECT_EQ(launcher_model_disc_path(set.m.get(), static_cast<int>(i)), dir.file(c.paths[i])) << i;
  }
}

TEST(launcher_model_discs, numbers_labels_and_selection) {
  TempDir dir;
  write_text(dir.file("one.bin"), "1");
  DiscSet set(dir, {{0, "one.bin"}, {0, "two.bin"}, {7, "sub/three.bin"}});
  LauncherModel* m = set.m.get();
  EXPECT_EQ(launcher_model_disc_count(m), 3);
  // A number of 0 falls back to the position plus one, an explicit 7 is kept, and an index past
  // the end gives 0.
  EXPECT_EQ(launcher_model_disc_number(m, 0), 1);
  EXPECT_EQ(launcher_model_disc_number(m, 1), 2);
  EXPECT_EQ(launcher_model_disc_number(m, 2), 7);
  EXPECT_EQ(launcher_model_disc_number(m, 3), 0);
  EXPECT_STREQ(launcher_model_disc_label(m, 1), "Disc 2");
  EXPECT_STREQ(launcher_model_disc_label(m, 9), "");
  EXPECT_STREQ(launcher_model_disc_suggested_name(m, 2), "three.bin");
  EXPECT_EQ(launcher_model_disc_ready(m, 0), 1);
  EXPECT_EQ(launcher_model_disc_ready(m, 1), 0);
  EXPECT_EQ(launcher_model_discs_ready_count(m), 1);
  EXPECT_EQ(launcher_model_disc_selected(m), 0);
  // Disc 2 has no file on disk, yet it can be selected, and the ROM path follows the selection.
  launcher_model_select_disc(m, 2);
  EXPECT_EQ(launcher_model_disc_selected(m), 2);
  EXPECT_EQ(std::string(launcher_model_rom_path(m)), dir.file("sub/three.bin"));
  write_text(dir.file("mine.bin"), "2");
  // Replacing the path of the selected disc must change the ROM path at once, without selecting it
  // again.
  launcher_model_set_disc_path(m, 2, dir.file("mine.bin").c_str());
  EXPECT_EQ(std::string(launcher_model_rom_path(m)), dir.file("mine.bin"));

  // -1 rather than 0, because 0 is a valid selection.
  EXPECT_EQ(launcher_model_disc_selected(nullptr), -1);
  EXPECT_EQ(launcher_model_disc_count(nullptr), 0);
  EXPECT_EQ(launcher_model_autofill_sibling_discs(nullptr), 0);
}

// Stands in for the host's importer: 1 means out holds the new disc path, 0 means message holds
// the reason. Joining the disc path and "+sub" lets the test see which disc was passed in.
int fake_import(const char* disc, const char* sbi, char* out, int out_size, char* message, int message_size) {
  if (std::string(sbi).find("bad") != std::string::npos) {
    std::snprintf(message, message_size, "host says no");
    return 0;
  }
  std::snprintf(out, out_size, "%s+%s", disc, "sub");
  return 1;
}

TEST(launcher_model_discs, subchannel_files) {
  TempDir dir;
  DiscSet set(dir, {{1, "one.bin"}, {2, "two.bin"}});
  LauncherModel* m = set.m.get();
  // No importer: the user is told to choose the disc image first.
  launcher_model_set_disc_path(m, 1, "x.SBI");
  // The upper-case .SBI is still recognised as a subchannel file, so it does not replace the
  // disc's path.
  EXPECT_STREQ(m->error_text, "Select a supported disc first, then select its matching SBI file.");
  EXPECT_EQ(launcher_model_disc_path(m, 1), dir.file("two.bin"));
  m->import_subchannel = fake_import;
  launcher_model_set_disc_path(m, 1, "bad.sbi");
  // On failure the importer's own message reaches the user and the disc path stays as it was.
  EXPECT_STREQ(m->error_text, "host says no");
  EXPECT_EQ(launcher_model_disc_path(m, 1), dir.file("two.bin"));
  launcher_model_set_disc_path(m, 1, "good.sbi");
  // A successful import also clears the error left by the failed one.
  EXPECT_STREQ(m->error_text, "");
  EXPECT_EQ(launcher_model_disc_path(m, 1), dir.file("two.bin") + "+sub");
}

}  // namespace
