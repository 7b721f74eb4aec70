/*
 * Drives the tier-2 capture interface from outside: tests set environment switches and
 * configuration, feed in discoveries, outcomes and instruction costs, and check the return values,
 * counters, stderr text and files. The capture state is global to the process, so the fixture
 * resets it and the switches around each test. Several tests go through start(), which fixes the
 * output folder and identity, turns capture on, and then asks for the file paths. From there
 * events reach the journal as single JSON rows when they first happen, while the manifest is one
 * JSON document holding the totals at the time it is written.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/dispatch.h"
#include "runtime/tier2_capture.h"
#include "support/test_support.h"

using nlohmann::json;

namespace {

// Every variable a test sets must be listed here. clear_switches() unsets only these names, so one
// left out would leak into the tests that run later in the same process.
const char* const kSwitches[] = {"TESSERA_TIER2_CAPTURE", "TESSERA_TIER2",  "TESSERA_TIER2_JOURNAL",
                                 "TESSERA_TIER2_MANIFEST", "TESSERA_COVERAGE_DIR", "TESSERA_TIER2_VERBOSE"};

void clear_switches() {
  for (const char* s : kSwitches) unsetenv(s);
}

// A newline at the end of the file adds no empty row, so the size equals the number of journal
// rows. A file that cannot be opened gives an empty vector, which the row count check reports.
std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A missing file gives an empty string. json::parse throws on that, so a manifest that was not
// written fails the test instead of passing unnoticed.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// 64 characters is the length of a SHA-256 in hex. Each digest in these tests repeats a different
// letter, so a value written to the wrong identity field shows up in the comparison.
const std::string kRomHex(64, 'a');
const std::string kDigest(64, 'b');

class tier2_capture : public ::testing::Test {
 protected:
  // Cleans up before the test as well as after it, because switches may already be set in the
  // shell that started the test program.
  void SetUp() override {
    clear_switches();
    tier2_capture_reset_for_tests();
    cpu_state_init(&g_cpu, g_ram);
  }
  // Runs before the fixture's members are destroyed, so the temp folder still exists while the
  // capture state is reset.
  void TearDown() override {
    tier2_capture_reset_for_tests();
    clear_switches();
  }
  // Capture on through the configuration, writing under the temp folder.
  void start(const char* title = "Kestrelix") {
    setenv("TESSERA_COVERAGE_DIR", dir.path.c_str(), 1);
    tier2_capture_set_identity(kRomHex.c_str(), "main", kDigest.c_str(), "lorom");
    tier2_capture_set_build_digest(std::string(64, 'c').c_str());
    // The banner names the manifest path, so stderr is held from before the configure call until
    // both paths have been asked for.
    testing::internal::CaptureStderr();
    tier2_capture_configure(1, 1, -1);
    manifest = tier2_capture_manifest_path(title);
    journal = tier2_capture_journal_path(title);
    banner = testing::internal::GetCapturedStderr();
  }
  // Each test gets its own fixture object and so its own folder.
  tessera_test::TempDir dir;
  // Empty until start() has run; tests that configure capture themselves must not rely on them.
  std::string manifest, journal, banner;
};

}  // namespace

// The rows fix the ranking: launch beats environment, environment beats config, config beats a mod
// selection, and the mod selection beats the game default. A source without an opinion passes the
// decision down to the next one.
TEST_F(tier2_capture, switch_precedence) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> env;
    // For config and launch, -1 means not set, while 0 is a real "off" that overrides lower
    // sources. A mod value of 0 is no selection: the "game default" row has mod 0 and still ends
    // up on.
    int default_on, mod, config, launch;
    int expected;
    const char* source;
    // The exact stderr text. An empty string demands silence, as for the overlong word, which is
    // ignored without the message that "maybe" gets.
    const char* message;
  };
  const Case cases[] = {
      {"off by default", {}, 0, 0, -1, -1, 0, "default", ""},
      {"game default", {}, 1, 0, -1, -1, 1, "default", ""},
      {"mod selection", {}, 0, 1, -1, -1, 1, "mod", ""},
      {"config beats mod", {}, 0, 1, 0, -1, 0, "config", ""},
      {"environment word any case", {{"TESSERA_TIER2", "Yes"}}, 0, 0, 0, -1, 1, "environment", ""},
      {"capture switch first", {{"TESSERA_TIER2_CAPTURE", "off"}, {"TESSERA_TIER2", "on"}}, 1, 0, -1, -1, 0,
       "environment", ""},
      {"empty capture switch falls through", {{"TESSERA_TIER2_CAPTURE", ""}, {"TESSERA_TIER2", "1"}}, 0, 0, -1, -1, 1,
       "environment", ""},
      {"invalid word ignored", {{"TESSERA_TIER2", "maybe"}}, 0, 0, -1, -1, 0, "default",
       "[coverage] invalid boolean 'maybe'; override ignored\n"},
      {"long value ignored silently", {{"TESSERA_TIER2", "definitely"}}, 1, 0, -1, -1, 1, "default", ""},
      {"journal switch enables", {{"TESSERA_TIER2_JOURNAL", "/tmp/x.jsonl"}}, 0, 0, 0, -1, 1, "journal environment",
       ""},
      {"journal 0 does not", {{"TESSERA_TIER2_JOURNAL", "0"}}, 0, 0, -1, -1, 0, "default", ""},
      {"launch wins over environment", {{"TESSERA_TIER2", "Yes"}}, 0, 0, 1, 0, 0, "launch", ""},
      {"launch on", {}, 0, 0, 0, 1, 1, "launch", ""},
  };
  for (const Case& c : cases) {
    // SetUp runs once for the whole test, so each row has to clear what the row before it left
    // behind.
    clear_switches();
    tier2_capture_reset_for_tests();
    for (auto& [k, v] : c.env) setenv(k, v, 1);
    testing::internal::CaptureStderr();
    tier2_capture_set_default_enabled(c.default_on);
    tier2_capture_set_selection(c.mod);
    tier2_capture_configure(1, c.config, c.launch);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(tier2_capture_enabled(), c.expected) << c.what;
    EXPECT_STREQ(tier2_capture_setting_source(), c.source) << c.what;
    EXPECT_EQ(err, c.message) << c.what;  // printed once although evaluated three times
  }
}

// Covers three ways to name the journal: a manifest ending in .json turns into .jsonl, another
// ending gets .jsonl appended, and a path in the journal switch is used as it is.
TEST_F(tier2_capture, journal_naming) {
  setenv("TESSERA_TIER2_MANIFEST", dir.file("cap.json").c_str(), 1);
  tier2_capture_configure(0, 1, -1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(tier2_capture_manifest_path("t"), dir.file("cap.json"));
  EXPECT_EQ(tier2_capture_journal_path("t"), dir.file("cap.jsonl"));
  testing::internal::GetCapturedStderr();

  tier2_capture_reset_for_tests();
  setenv("TESSERA_TIER2_MANIFEST", dir.file("cap.data").c_str(), 1);
  setenv("TESSERA_TIER2_JOURNAL", "0", 1);  // neither enables nor names the journal
  tier2_capture_configure(0, 1, -1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(tier2_capture_journal_path("t"), dir.file("cap.data.jsonl"));
  testing::internal::GetCapturedStderr();

  tier2_capture_reset_for_tests();
  // The manifest switch still names cap.data here, so this also shows that an explicit journal
  // path wins over the derived one. No configure call is made after the reset.
  setenv("TESSERA_TIER2_JOURNAL", dir.file("elsewhere.log").c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(tier2_capture_journal_path("t"), dir.file("elsewhere.log"));
  testing::internal::GetCapturedStderr();
}

TEST_F(tier2_capture, paths_under_the_coverage_dir) {
  start("Kestrelix: Test!");
  // Characters outside the plain name set become one underscore each: in "Kestrelix: Test!" the
  // colon and the space give two, the exclamation mark one.
  const std::string sub = dir.path + "/Kestrelix__Test_";
  struct stat st;
  ASSERT_EQ(stat(sub.c_str(), &st), 0);
  // The mask strips the file type bits from st_mode, leaving the permissions: full access for the
  // owner and none for others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // rfind with position 0 can match only at the start, so this is a prefix test. It is an ASSERT
  // because the substr calls below would throw on a path shorter than five characters.
  ASSERT_EQ(manifest.rfind(sub + "/Kestrelix__Test__", 0), 0u) << manifest;
  EXPECT_EQ(manifest.substr(manifest.size() - 5), ".json");
  EXPECT_NE(manifest.find("_p" + std::to_string(getpid()) + "_s"), std::string::npos);
  EXPECT_EQ(journal, manifest.substr(0, manifest.size() - 5) + ".jsonl");
  EXPECT_EQ(banner, "[coverage] enabled (config); export: " + manifest + "\n");
}

TEST_F(tier2_capture, journal_and_manifest_parse_as_json) {
  tier2_capture_set_entry_probe(cpu_dispatch_entry_reason);
  start();
  // One tuple seen twice while interpreted: one record, two pending hits.
  EXPECT_EQ(tier2_discover(0x818050, 0x82A6F1, 0x02, kTier2CallGap, -1), 0);
  // The same tuple returns the same index, 0, which tier2_capture_record_at takes below. With
  // capture off the call returns -1 instead.
  EXPECT_EQ(tier2_discover(0x818050, 0x82A6F1, 0x02, kTier2CallGap, -1), 0);
  Tier2RecordView v{};
  ASSERT_EQ(tier2_capture_record_at(0, &v), 1);
  EXPECT_EQ(v.pending, 2u);
  EXPECT_STREQ(v.fallback_reason, "missing_entry");
  // Three completions meet two pending hits: pending goes 2, 1, 0 and then stays at 0, while
  // completed counts all three.
  tier2_record(0x818050, 0x82A6F1, 0x02, kTier2CallGap, kTier2Completed);
  tier2_record(0x818050, 0x82A6F1, 0x02, kTier2CallGap, kTier2Completed);
  tier2_record(0x818050, 0x82A6F1, 0x02, kTier2CallGap, kTier2Completed);  // pending never below 0
  tier2_capture_record_at(0, &v);
  EXPECT_EQ(v.pending, 0u);
  EXPECT_EQ(v.completed, 3u);
  // A RAM routine in emulation mode, kind 7 (indirect dispatch).
  for (int i = 0; i < 512; i++) g_ram[0x4000 + i] = uint8_t(i);
  // The third argument packs the CPU mode: bit 0 is X, bit 1 is M and bit 2 is emulation. So 0x07
  // reads back as M1X1 with emulation 1, and 0x02 above as M1X0.
  tier2_discover(0x00C000, 0x7E4000, 0x07, 7, -1);
  tier2_record(0x00C000, 0x7E4000, 0x07, 7, kTier2Yielded);
  tier2_record(0x00C000, 0x7E4000, 0x07, 7, kTier2Observed);
  tier2_note_tier_hit();
  // Two instructions at one PC and mode merge into one cost entry with 2 instructions and 3 + 4 =
  // 7 cycles. The call with processor 1 makes a separate entry, reported as sa1.
  tier2_capture_instruction(0x808000, 2, 0, 3);
  tier2_capture_instruction(0x808000, 2, 0, 4);
  tier2_capture_cpu_instruction(1, 0x00C000, 3, 1, 2);
  Tier2CoverageWriteDefaultManifest("Kestrelix");

  // Repeats add no rows: two discoveries and three completions of the first tuple leave just two
  // lines.
  std::vector<std::string> rows = lines_of(journal);
  ASSERT_EQ(rows.size(), 5u);  // discovery + completed, discovery + yielded + observed
  std::vector<json> parsed;
  for (const std::string& r : rows) {
    json j = json::parse(r);  // throws (fails) when a line is not JSON
    EXPECT_EQ(j["schema"], "tessera tier2 discovery v2");
    EXPECT_EQ(j["rom_title"], "Kestrelix");
    EXPECT_EQ(j["identity"]["rom_sha256"], kRomHex);
    EXPECT_EQ(j["identity"]["module_id"], "main");
    EXPECT_EQ(j["identity"]["program_digest"], kDigest);
    EXPECT_EQ(j["identity"]["generation_digest"], std::string(64, 'c'));
    EXPECT_EQ(j["identity"]["build_digest"].get<std::string>().size(), 64u);  // this executable's SHA-256
    EXPECT_EQ(j["identity"]["mapper"], "lorom");
    parsed.push_back(j);
  }
  EXPECT_EQ(parsed[0]["row"]["site_pc24"], "0x818050");
  EXPECT_EQ(parsed[0]["row"]["target_pc24"], "0x82A6F1");
  EXPECT_EQ(parsed[0]["row"]["entry_mx"], "M1X0");
  EXPECT_EQ(parsed[0]["row"]["site_kind"], "call_gap");
  // The row was written at the first discovery, before the second raised the pending count to 2.
  // Likewise completed_hits is 1 in the journal but 3 in the manifest.
  EXPECT_EQ(parsed[0]["row"]["pending_hits"], 1);
  EXPECT_EQ(parsed[1]["row"]["completed_hits"], 1);
  EXPECT_EQ(parsed[2]["row"]["entry_mx"], "M1X1");
  EXPECT_EQ(parsed[2]["row"]["emulation"], 1);
  EXPECT_EQ(parsed[2]["row"]["site_kind"], "indirect_dispatch");
  EXPECT_EQ(parsed[4]["row"]["observed_hits"], 1);

  json m = json::parse(slurp(manifest));
  EXPECT_EQ(m["schema"], "tessera tier2 coverage v2");
  EXPECT_EQ(m["total_tier_hits"], 1);
  EXPECT_EQ(m["distinct_sites"], 2);
  EXPECT_EQ(m["overflowed_tuples"], 0);
  EXPECT_EQ(m["journal_write_failures"], 0);
  ASSERT_EQ(m["discoveries"].size(), 2u);
  EXPECT_EQ(m["discoveries"][0]["completed_hits"], 3);
  ASSERT_EQ(m["ram_routines"].size(), 1u);
  // The 512 bytes are stored as two hex digits each, hence 1024 characters. The hits stay at 2
  // although one discovery and two outcomes named this target.
  const json& rr = m["ram_routines"][0];
  EXPECT_EQ(rr["entry_pc24"], "0x7E4000");
  EXPECT_EQ(rr["likely_len"], 512);
  EXPECT_EQ(rr["terminated"], false);
  EXPECT_EQ(rr["first_caller"], "0x00C000");
  EXPECT_EQ(rr["hits"], 2);
  EXPECT_EQ(rr["nondeterministic"], false);
  EXPECT_EQ(rr["bytes"].get<std::string>().size(), 1024u);
  EXPECT_EQ(rr["bytes"].get<std::string>().substr(0, 8), "00010203");
  char hash[16];
  // Hashes the live RAM again, which works only because nothing has changed those bytes since the
  // routine was recorded.
  std::snprintf(hash, sizeof hash, "0x%08X", recomp_fnv1a(&g_ram[0x4000], 512));
  EXPECT_EQ(rr["hash"], hash);
  ASSERT_EQ(m["costs"].size(), 2u);
  json costs = m["costs"];
  // Entries are recognised by processor, not by position, so the test does not depend on their
  // order. Both flags must end up true, which rules out two entries for the same processor.
  bool saw_cpu = false, saw_sa1 = false;
  for (const json& c : costs) {
    if (c["processor"] == "snes_cpu") {
      saw_cpu = true;
      EXPECT_EQ(c["target_pc24"], "0x808000");
      EXPECT_EQ(c["entry_mx"], "M1X0");
      EXPECT_EQ(c["interpreted_instructions"], 2);
      EXPECT_EQ(c["guest_cycles"], 7);
    } else {
      saw_sa1 = c["processor"] == "sa1";
      EXPECT_EQ(c["emulation"], 1);
    }
  }
  EXPECT_TRUE(saw_cpu && saw_sa1);
  EXPECT_EQ(m["checkpoint_complete"], true);
  const std::filesystem::path written(manifest);
  for (const auto& e : std::filesystem::directory_iterator(written.parent_path()))
    EXPECT_NE(e.path().filename().string().rfind(written.filename().string() + ".tmp", 0), 0u)
        << "a temporary file was left behind: " << e.path();

  // The report dump is JSON as well once wrapped in an object.
  char* buf = nullptr;
  size_t len = 0;
  // The buffer and length are valid only after fclose, and the caller has to free the buffer, so
  // the text is copied into a string first.
  FILE* f = open_memstream(&buf, &len);
  Tier2CoverageDumpJson(f);
  std::fclose(f);
  std::string dump(buf, len);
  std::free(buf);
  // The dump is a member of a larger object and ends in two characters that may not stand before a
  // closing brace. This check keeps size() - 2 from wrapping around.
  ASSERT_GT(dump.size(), 2u);
  json d = json::parse("{" + dump.substr(0, dump.size() - 2) + "}");
  EXPECT_EQ(d["tier2_coverage"]["discoveries"].size(), 2u);
}

TEST_F(tier2_capture, instruction_probe_limit_drops_the_33rd) {
  start();
  // PCs 2^17 apart share a start slot: one probe chain of 33 tuples.
  for (uint32_t k = 0; k < 33; k++) tier2_capture_instruction(0x008000 + k * 0x20000, 0, 0, 2);
  // The chain holds 32 tuples, so k = 0 to 31 are stored and k = 32 is dropped.
  EXPECT_EQ(tier2_capture_dropped_costs(), 1u);
  tier2_capture_instruction(0x008000, 0, 0, 2);  // an existing tuple still counts
  EXPECT_EQ(tier2_capture_dropped_costs(), 1u);
  tier2_capture_instruction(0x008000 + 33 * 0x20000, 0, 0, 2);
  EXPECT_EQ(tier2_capture_dropped_costs(), 2u);
  // Capture off: nothing is counted at all.
  tier2_capture_configure(1, 0, -1);
  // Another new PC for the full chain: with capture on, this would raise the count to 3.
  tier2_capture_instruction(0x008000 + 34 * 0x20000, 0, 0, 2);
  EXPECT_EQ(tier2_capture_dropped_costs(), 2u);
}

TEST_F(tier2_capture, ram_routine_rechecks_thin_out) {
  start();
  for (int i = 0; i < 64; i++) tier2_record(0x008000, 0x7E5000, 0, 1, kTier2Observed);
  // XOR with 0xFF changes the byte whatever it held, and offset 0x10 lies inside the routine that
  // starts at 0x5000.
  g_ram[0x5010] ^= 0xFF;  // changes after the 64th hit
  // Brings the total to 255 hits. None of these 191 notices the changed byte; the next check comes
  // at 256, four times 64.
  for (int i = 64; i < 255; i++) tier2_record(0x008000, 0x7E5000, 0, 1, kTier2Observed);
  EXPECT_EQ(tier2_capture_ram_routine_nondeterministic(0x7E5000, 0), 0);
  tier2_record(0x008000, 0x7E5000, 0, 1, kTier2Observed);  // hit 256
  EXPECT_EQ(tier2_capture_ram_routine_nondeterministic(0x7E5000, 0), 1);
  // At most 64 routines; later ones only count as overflow.
  for (uint32_t i = 1; i < 66; i++) tier2_record(0x008000, 0x7E5000 + i, 0, 1, kTier2Observed);
  // The loop adds 65 new entry addresses to the one already known, 66 in all: 64 are kept and 2
  // overflow.
  Tier2CaptureCounts c = tier2_capture_counts();
  EXPECT_EQ(c.ram_routines, 64);
  EXPECT_EQ(c.ram_routines_overflow, 2u);
}

TEST_F(tier2_capture, switching_off_checkpoints_and_reset_clears) {
  // Static because the hook is a lambda without captures, which can reach a static variable but
  // not an ordinary local. It is set to 0 separately so that a repeated run in one process starts
  // afresh.
  static int hook_calls;
  hook_calls = 0;
  tier2_capture_set_checkpoint_hook([] {
    hook_calls++;
    EXPECT_EQ(g_tier2_capture_active, 1);  // still on while the last checkpoint is written
  });
  start();
  tier2_discover(1, 2, 0, 1, -1);
  tier2_capture_configure(1, 0, -1);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(tier2_capture_enabled(), 0);
  EXPECT_EQ(tier2_discover(1, 2, 0, 1, -1), -1);
  // Switching off stops new records but keeps the old ones; it takes the reset below to clear
  // them.
  EXPECT_EQ(tier2_capture_counts().distinct_sites, 1);
  tier2_capture_configure(1, 1, -1);
  Tier2CoverageReset();
  EXPECT_EQ(tier2_capture_counts().distinct_sites, 0);
  EXPECT_TRUE(std::filesystem::exists(manifest));  // the reset wrote a last manifest
}

TEST_F(tier2_capture, unusable_directory_disables_files) {
  // "plain" is a regular file, so no folder can be created beneath it, whatever rights the user
  // running the test has.
  std::ofstream(dir.file("plain")) << "x";
  setenv("TESSERA_COVERAGE_DIR", dir.file("plain/sub").c_str(), 1);
  tier2_capture_set_identity(kRomHex.c_str(), "main", "", "lorom");
  tier2_capture_configure(1, 1, -1);
  // Capturing starts after the configure call, so the expected message has to come from asking for
  // the path.
  testing::internal::CaptureStderr();
  EXPECT_STREQ(tier2_capture_manifest_path("t"), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[coverage] cannot create capture directory/path\n");
  EXPECT_EQ(tier2_capture_journal_failed(), 1);
  EXPECT_EQ(tier2_capture_journal("t"), nullptr);
  tier2_discover(1, 2, 0, 1, -1);  // the row cannot be written: counted
  EXPECT_EQ(tier2_capture_counts().journal_write_failures, 1u);
}

TEST_F(tier2_capture, new_identity_archives_the_explicit_manifest) {
  const std::string path = dir.file("cov.json");
  setenv("TESSERA_TIER2_MANIFEST", path.c_str(), 1);
  tier2_capture_set_identity(kRomHex.c_str(), "main", "", "lorom");
  testing::internal::CaptureStderr();
  tier2_capture_configure(1, 1, -1);
  Tier2CoverageWriteDefaultManifest("t");
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(std::filesystem::exists(path));
  // Changing the identity while a manifest exists moves that file aside, so results of two
  // programs never share one file.
  tier2_capture_set_identity(std::string(64, 'd').c_str(), "main\"x", "", "lorom");
  int archived = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path)) {
    std::string n = e.path().filename().string();
    // ".previous.json" has 14 characters. The size test comes before substr because size() - 14
    // would wrap around on a shorter name.
    if (n.rfind("cov.json.t_", 0) == 0 && n.size() > 14 && n.substr(n.size() - 14) == ".previous.json") archived++;
  }
  EXPECT_EQ(archived, 1);
  EXPECT_FALSE(std::filesystem::exists(path));
  testing::internal::CaptureStderr();
  // The explicit path is free again after the move, so this write creates a new file there under
  // the new identity.
  Tier2CoverageWriteDefaultManifest("t");
  testing::internal::GetCapturedStderr();
  json m = json::parse(slurp(path));
  EXPECT_EQ(m["identity"]["module_id"], "main_x");  // quotes never break the JSON
}
