/*
 * Checks the list of ignored (level 1) and blocked (level 2) players, in memory and as the text of
 * moderation.ini. The list is module-wide: loading replaces it with the contents of one folder's
 * file and fixes where later saves go, and a set saves at once. Cases therefore load from a new
 * temporary folder first, change the list, then compare entries() or the raw file. The last cases
 * use a fresh process, the fuzz corpus and interrupted saves.
 */
#include "launcher/recomp_moderation.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_moderation.h"
#include "support/interrupted_write.h"
#include "support/test_support.h"

namespace {

using tessera_test::TempDir;
using tessera_test::read_text;
using tessera_test::write_text;

const char kHeader[] =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

struct Entry {
  std::string id, label;
  int level;
  bool operator==(const Entry&) const = default;
};

// The buffers hold 39 and 63 characters plus the terminator, the longest id and label the loader
// keeps. Level starts at -1, so one the getter left unset would show in the comparison.
std::vector<Entry> entries() {
  std::vector<Entry> out;
  for (int i = 0; i < recomp_moderation_count(); ++i) {
    char id[40], label[64];
    int level = -1;
    EXPECT_EQ(recomp_moderation_get(i, id, sizeof id, label, sizeof label, &level), 1);
    out.push_back({id, label, level});
  }
  return out;
}

TEST(recomp_moderation, file_byte_for_byte) {
  ASSERT_EQ(sizeof kHeader - 1, 561u);
  TempDir dir;
  recomp_moderation_load(dir.path.c_str());
  EXPECT_EQ(recomp_moderation_save(), 0);
  EXPECT_EQ(read_text(dir.file("moderation.ini")), kHeader);
  recomp_moderation_set("b1", "Bob", 2);
  recomp_moderation_set("i1", "Ivy", 1);
  recomp_moderation_set("i2", "", 1);
  EXPECT_EQ(read_text(dir.file("moderation.ini")),
            std::string(kHeader) + "\n[ignored]\ni1 = Ivy\ni2 = \n\n[blocked]\nb1 = Bob\n");
  // Ignored entries are written before blocked ones, so "b1", set first, comes back last.
  recomp_moderation_load(dir.path.c_str());
  EXPECT_EQ(entries(), (std::vector<Entry>{{"i1", "Ivy", 1}, {"i2", "", 1}, {"b1", "Bob", 2}}));

  // A list the user made read-only is kept as it is.
  const std::string kept = read_text(dir.file("moderation.ini"));
  chmod(dir.file("moderation.ini").c_str(), 0444);
  recomp_moderation_set("b2", "Bea", 2);
  EXPECT_EQ(recomp_moderation_save(), -1);
  EXPECT_EQ(read_text(dir.file("moderation.ini")), kept);
}

TEST(recomp_moderation, loader_edges) {
  TempDir dir;
  // Entries outside [ignored] and [blocked] are dropped, and the section name is case-sensitive:
  // "[Ignored]" counts as unknown. Blanks and a carriage return around names and values are
  // trimmed, and a line without "=" is an id with an empty label.
  write_text(dir.file("moderation.ini"),
             "early = skipped\n"
             "[Ignored]\ncap = skipped\n"
             "[other]\nx = skipped\n"
             "  [ignored]  \r\n"
             "\t id1 \t=\t Name One \r\n"
             "# comment = no\n; also = no\n\n"
             "nolabel\n"
             " = emptykey\n" +
                 std::string(40, 'k') + " = too long\n" + std::string(39, 'k') + " = " + std::string(70, 'L') +
                 "\n"
                 "[blocked]\n"
                 "id1 = duplicate\n"
                 "eq = a = b\n");
  recomp_moderation_load(dir.path.c_str());
  // An id of 40 characters is dropped whole, not shortened, while a label of 70 is cut to 63. The
  // line "eq = a = b" splits at the first "=".
  EXPECT_EQ(entries(), (std::vector<Entry>{{"id1", "Name One", 1},
                                           {"nolabel", "", 1},
                                           {std::string(39, 'k'), std::string(63, 'L'), 1},
                                           {"id1", "duplicate", 2},
                                           {"eq", "a = b", 2}}));
  // Lookups find the first of duplicate keys.
  EXPECT_EQ(recomp_moderation_level("id1"), 1);
  EXPECT_EQ(recomp_moderation_is_ignored("id1"), 1);
  EXPECT_EQ(recomp_moderation_is_blocked("id1"), 0);
  EXPECT_EQ(recomp_moderation_is_blocked("eq"), 1);
  // Blocked includes ignored: level 2 answers 1 to both questions.
  EXPECT_EQ(recomp_moderation_is_ignored("eq"), 1);
  EXPECT_EQ(recomp_moderation_level(nullptr), 0);
  EXPECT_EQ(recomp_moderation_level(""), 0);
  EXPECT_EQ(recomp_moderation_level("early"), 0);

  // A missing file leaves the list empty.
  TempDir empty;
  recomp_moderation_load(empty.path.c_str());
  EXPECT_EQ(recomp_moderation_count(), 0);
  EXPECT_EQ(recomp_moderation_get(0, nullptr, 0, nullptr, 0, nullptr), 0);
}

TEST(recomp_moderation, setting_changes_level_in_place_and_removes_by_swap) {
  TempDir dir;
  recomp_moderation_load(dir.path.c_str());
  recomp_moderation_set("a", "A", 1);
  recomp_moderation_set("b", "B", 1);
  recomp_moderation_set("c", "C", 2);
  recomp_moderation_set("a", nullptr, 2);  // keeps its label and its place
  EXPECT_EQ(entries(), (std::vector<Entry>{{"a", "A", 2}, {"b", "B", 1}, {"c", "C", 2}}));
  // The set wrote the file already, with no save call; "a" moved to the other section there but
  // kept its place in the list.
  EXPECT_EQ(read_text(dir.file("moderation.ini")),
            std::string(kHeader) + "\n[ignored]\nb = B\n\n[blocked]\na = A\nc = C\n");
  recomp_moderation_set("a", "", 0);
  EXPECT_EQ(entries(), (std::vector<Entry>{{"c", "C", 2}, {"b", "B", 1}}));
  recomp_moderation_set("zz", "Z", 0);  // absent: nothing
  recomp_moderation_set("", "Z", 1);
  recomp_moderation_set(nullptr, "Z", 1);
  EXPECT_EQ(recomp_moderation_count(), 2);
}

TEST(recomp_moderation, blocked_list) {
  TempDir dir;
  recomp_moderation_load(dir.path.c_str());
  recomp_moderation_set("a", "", 2);
  recomp_moderation_set("x", "", 1);
  recomp_moderation_set("bc", "", 2);
  char buf[8];
  // The result is the full length of "a;bc" whatever the buffer's size, so a caller can measure
  // with a null buffer first. Only whole ids are written: in 3 bytes "a" fits, and "bc" is left
  // out rather than cut. "x" is only ignored, so it does not appear.
  EXPECT_EQ(recomp_moderation_blocked_list(buf, 8), 4);
  EXPECT_STREQ(buf, "a;bc");
  EXPECT_EQ(recomp_moderation_blocked_list(buf, 3), 4);
  EXPECT_STREQ(buf, "a");
  EXPECT_EQ(recomp_moderation_blocked_list(nullptr, 0), 4);
  recomp_moderation_set("d", "", 2);
  EXPECT_EQ(recomp_moderation_blocked_list(buf, 5), 6);
  EXPECT_STREQ(buf, "a;bc");  // "d" does not fit and nothing after it is written
}

TEST(recomp_moderation, label_from_a_peer_stays_one_entry) {
  TempDir dir;
  recomp_moderation_load(dir.path.c_str());
  // Written as it came, this label would end its line and read back as a [blocked] section with an
  // entry for "victim". The inner line breaks become spaces and the trailing carriage return is
  // dropped.
  recomp_moderation_set("peer", "x\n[blocked]\nvictim = x\r", 1);
  recomp_moderation_load(dir.path.c_str());
  ASSERT_EQ(recomp_moderation_count(), 1);
  EXPECT_EQ(entries()[0], (Entry{"peer", "x [blocked] victim = x", 1}));
  EXPECT_EQ(recomp_moderation_level("victim"), 0);
  // Ids that would not read back as themselves are refused.
  recomp_moderation_set("a=b", "", 2);
  recomp_moderation_set("a\nb", "", 2);
  recomp_moderation_set("a\tb", "", 2);
  EXPECT_EQ(recomp_moderation_count(), 1);
}

// Body of the next case, run in a fresh copy of this executable (the list is
// module-wide, and other cases in this process have loaded it).
TEST(recomp_moderation, DISABLED_fresh_process_body) {
  recomp_moderation_set("a", "A", 2);
  EXPECT_EQ(recomp_moderation_count(), 1);
  EXPECT_EQ(recomp_moderation_is_blocked("a"), 1);
  // No load has named a folder, so the list works in memory but has nowhere to be saved.
  EXPECT_EQ(recomp_moderation_save(), -1);
}

TEST(recomp_moderation, saving_before_loading_fails) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A bare fork would inherit the list loaded by earlier cases; exec starts with a new one. The
    // filter must match the name of the test above, which needs the extra flag because DISABLED_
    // tests are skipped by default.
    execl("/proc/self/exe", "recomp_moderation_test", "--gtest_also_run_disabled_tests",
          "--gtest_filter=recomp_moderation.DISABLED_fresh_process_body", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(recomp_moderation, fuzz_seed_corpus_replays) {
  std::string dir = std::string(TESSERA_SOURCE_DIR) + "/tests/fuzz/corpus/moderation";
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  int seeds = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string text = read_text(dir + "/" + e->d_name);
    fuzz_moderation::run_one(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    ++seeds;
  }
  closedir(d);
  // Catches a corpus folder that opens but has lost its seeds.
  EXPECT_GE(seeds, 8);
}

}  // namespace

// Cut short mid-write or killed before the rename, the old list stays byte
// for byte; killed right after, the new list is whole.
TEST(recomp_moderation, interrupted_saves_keep_one_whole_list) {
  TempDir dir;
  const std::string path = dir.file("moderation.ini");
  // An unknown section with no entries: it loads as an empty list and differs from what a save
  // writes.
  const std::string old_text = "[moderation]\n";
  // Each run reloads from disk first, so it starts from the file's state and not from what an
  // earlier run left in memory.
  auto save = [&] {
    recomp_moderation_load(dir.path.c_str());
    recomp_moderation_set("0123456789abcdef", "A peer with a long name", 2);
    recomp_moderation_save();
  };
  write_text(path, old_text);
  save();
  const std::string new_text = read_text(path);
  ASSERT_GT(new_text.size(), 32u);
  tessera_test::expect_old_file_survives_interrupted_writes(path, old_text, 16, save);
  tessera_test::expect_new_file_whole_after_kill(path, old_text, new_text, save);
}
