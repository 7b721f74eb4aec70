// BIOS choice, setup gates and the setup files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_model.h"
#include "support/test_support.h"

namespace {

using tessera_test::TempDir;
using tessera_test::read_text;
using tessera_test::write_text;

// The PlayStation placeholder profile, read from discs.
const LauncherSystemProfile* disc_profile() {
  // The change goes into a private copy, so the profile other callers look up keeps its own value;
  // being static, the copy stays valid for the models that point to it.
  static LauncherSystemProfile p = [] {
    LauncherSystemProfile copy = *launcher_profile_by_key("psx");
    copy.disc_media = 1;
    return copy;
  }();
  return &p;
}

// The disc profile is put in after launcher_model_init, so initialisation itself still runs with
// the profile found by name and later calls see disc media.
std::unique_ptr<LauncherModel> model(const char* system) {
  auto m = std::make_unique<LauncherModel>();
  RecompLauncherCGame g{};
  g.system_name = system;
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  if (std::strcmp(system, "PLAYSTATION") == 0) m->profile = disc_profile();
  return m;
}

// Any failure of stat counts as absent, not just a missing file.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// ---- Setup files in the working directory, beside the executable and beside
// the relaunch target. The body runs in a copy of this executable placed in
// a temporary folder (the executable's folder must be one the test owns).
TEST(launcher_model_setup, DISABLED_files_body) {
  // The prefix in the test's name keeps it out of a normal run; files_in_three_places starts it
  // and sets this variable. Without the variable it stops here, before it changes folder or writes
  // anything.
  const char* root = std::getenv("SETUP_TEST_ROOT");
  ASSERT_NE(root, nullptr);
  std::string r = root;
  ASSERT_EQ(chdir((r + "/work").c_str()), 0);
  const std::string places[] = {r + "/work/", r + "/bin/", r + "/relaunch/"};
  auto m = model("SUPER NINTENDO");
  // Only the folder of this path matters, so no file named game has to be there.
  std::strcpy(m->relaunch_exe, (r + "/relaunch/game").c_str());
  int calls = 0;
  m->setup_media_user = &calls;
  // The callback is a plain function pointer and the lambda cannot capture, so the counter travels
  // through setup_media_user.
  m->setup_media_callback = [](void* user, const char*, const char*, const char*) { ++*static_cast<int*>(user); };
  std::strcpy(m->rom_path, "/roms/game.sfc");
  // The cartridge path goes into both rom.cfg and disc.cfg in all three folders. No BIOS is set,
  // so bios.cfg must not appear.
  lm_persist_setup_sidecars(m.get());
  for (const std::string& p : places) {
    EXPECT_EQ(read_text(p + "rom.cfg"), "/roms/game.sfc\n") << p;
    EXPECT_EQ(read_text(p + "disc.cfg"), "/roms/game.sfc\n") << p;
    EXPECT_FALSE(exists(p + "bios.cfg")) << p;
  }
  // An empty path removes the files written above instead of leaving old or empty ones, and the
  // host is told of that too, which makes two calls.
  m->rom_path[0] = 0;
  lm_persist_setup_sidecars(m.get());
  for (const std::string& p : places) {
    EXPECT_FALSE(exists(p + "rom.cfg")) << p;
    EXPECT_FALSE(exists(p + "disc.cfg")) << p;
  }
  EXPECT_EQ(calls, 2);

  // A disc set: one line per disc, kept below 4159 characters.
  std::vector<std::string> defaults;
  // Long paths (folders that need not exist) push the list past the limit.
  for (int i = 0; i < 8; i++) {
    // A long path adds 607 characters to the root: three slashes, three parts of 200 and ".bin".
    // Seven of them exceed 4159 whatever the root's length.
    std::string part(200, static_cast<char>('a' + i));
    defaults.push_back(i == 0 ? r + "/work/first.bin" : r + "/" + part + "/" + part + "/" + part + ".bin");
  }
  // Only the first disc exists on disk; the others are expected in the list all the same.
  write_text(defaults[0], "disc");
  std::vector<LauncherDiscRow> rows;
  // The rows keep pointers into defaults, so that vector is complete before the first pointer is
  // taken and is not changed afterwards.
  for (int i = 0; i < 8; i++) rows.push_back({i + 1, nullptr, defaults[i].c_str()});
  RecompLauncherCGame g{};
  g.system_name = "PLAYSTATION";
  g.discs = rows.data();
  g.disc_count = 8;
  g.bios_offered = 1;
  auto d = std::make_unique<LauncherModel>();
  launcher_model_init(d.get(), nullptr, &g, nullptr);
  std::strcpy(d->settings.bios_path, "/bios/b.bin");
  lm_persist_setup_sidecars(d.get());
  std::string disc = read_text(r + "/work/disc.cfg");
  // The limit applies before the final newline, which may add one character. The lower bound makes
  // sure that several long lines really were written.
  EXPECT_LT(disc.size(), 4159u + 1);
  EXPECT_GT(disc.size(), 3000u);
  std::string expect;
  for (int i = 0; i < 8; i++) {
    std::string line = (i ? "\n" : "") + defaults[i];
    // A line goes in whole or not at all, its leading newline counted, and the list ends at the
    // first that does not fit. With a root of 30 characters the first line has 45 and each later
    // one 638: six of those give 3873, and a seventh would give 4511.
    if (expect.size() + line.size() >= 4159) break;
    expect += line;
  }
  EXPECT_EQ(disc, expect + "\n");
  EXPECT_EQ(read_text(r + "/bin/bios.cfg"), "/bios/b.bin\n");
}

// Runs the body above in a separate process, since both its working directory and the folder of
// its executable must lie in the temporary root.
TEST(launcher_model_setup, files_in_three_places) {
  TempDir root;
  for (const char* sub : {"/work", "/bin", "/relaunch"}) ASSERT_EQ(mkdir((root.path + sub).c_str(), 0755), 0);
  std::string copy = root.path + "/bin/setup_test";
  // /proc/self/exe is the running test program on Linux; its copy in bin makes that folder the
  // executable's own.
  std::filesystem::copy_file("/proc/self/exe", copy);
  chmod(copy.c_str(), 0755);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("SETUP_TEST_ROOT", root.path.c_str(), 1);
    // Both flags are needed: the filter picks the one test, and the other flag lets a disabled
    // test run.
    execl(copy.c_str(), copy.c_str(), "--gtest_also_run_disabled_tests",
          "--gtest_filter=launcher_model_setup.DISABLED_files_body", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit ends the child at once, so it neither goes on with the
    // remaining tests nor removes the folder that the parent still uses.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A failed expectation in the body makes the child exit with a code other than zero, which is
  // how it reaches this test.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The setup files the user made read-only keep what they hold (bytes and
// mode), whether a new value or none is due, and each is said once on
// standard error however often the setup writes them. The mode's write bit
// counts, so this holds in a run as root too.
TEST(launcher_model_setup, read_only_setup_files_are_kept_and_said_once) {
  TempDir dir;
  for (const char* name : {"rom.cfg", "disc.cfg", "bios.cfg"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    write_text(path, "/kept/one\n");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    testing::internal::CaptureStderr();
    // rom.cfg has a writer of its own with its own message; the other two names go through the
    // general one. Both return 0 when the file is kept.
    const bool rom = std::strcmp(name, "rom.cfg") == 0;
    // The second round would bring out a repeated message, and each round also tries the removal
    // that an empty value stands for.
    for (int i = 0; i < 2; i++) {
      EXPECT_EQ(rom ? lm_write_rom_sidecar(dir.path.c_str(), name, "/new/two")
                    : lm_write_sidecar_in_dir(dir.path.c_str(), name, "/new/two"),
                0);
      EXPECT_EQ(lm_write_sidecar_in_dir(dir.path.c_str(), name, ""), 0);  // none due: not removed either
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_text(path), "/kept/one\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type and leaves the permission bits, which must still be those set
    // above.
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    const std::string said = rom ? "[Launcher] cannot remember /new/two in " + path + ": " + path + " is read-only\n"
                                 : "[Launcher] " + path + " is left as it is: " + path + " is read-only\n";
    EXPECT_NE(err.find(said), std::string::npos) << err;
    // The first and the last place found are the same only if the message occurs once.
    EXPECT_EQ(err.find(said), err.rfind(said)) << "said once\n" << err;
  }
}

TEST(launcher_model_setup, keep_rom_sidecar_touches_no_file_but_tells_the_host) {
  TempDir dir;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Files for the working directory would land in this folder, where their absence can be checked.
  // The old directory is restored at the end because later tests share the process and this folder
  // goes away.
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  auto m = model("SUPER NINTENDO");
  m->keep_rom_sidecar = 1;
  std::strcpy(m->rom_path, "/roms/game.sfc");
  // Static, so that the lambda can use it without a capture and still pass as a plain function
  // pointer.
  static std::string seen;
  m->setup_media_callback = [](void*, const char* medium, const char* bios, const char* third) {
    seen = std::string(medium) + "|" + bios + "|" + third;
  };
  lm_persist_setup_sidecars(m.get());
  // The host gets the medium and two empty strings, even though no file was written.
  EXPECT_EQ(seen, "/roms/game.sfc||");
  EXPECT_FALSE(exists(dir.file("rom.cfg")));
  EXPECT_FALSE(exists(dir.file("disc.cfg")));
  ASSERT_EQ(chdir(cwd), 0);
}

// ---- BIOS flow with a fake host check.
struct FakeCheck {
  // answer is what the check returns, and report what it hands back. An answer of 0 means the
  // check itself failed; 1 with an empty report means it ran and found the file neither usable nor
  // buildable.
  int answer = 1;
  LauncherBiosReport report{};
  int calls = 0;
};
// Global because the check's signature has no user pointer to carry state; bios_model resets it
// for each test.
FakeCheck g_check;

// good.bin passes whatever answer is set, which gives the tests a fixed choice to go back to. Any
// other path gets the prepared answer and report.
int fake_verify(const char* path, LauncherBiosReport* report) {
  g_check.calls++;
  if (std::strcmp(path, "/bios/good.bin") == 0) {
    report->valid = 1;
    return 1;
  }
  *report = g_check.report;
  return g_check.answer;
}

int fake_bios_job(const char*, char* error, int error_size, prep_progress_cb, void*) {
  // Leaves the error text empty, so the model has to supply its own message for the failure.
  std::snprintf(error, error_size, "%s", "");
  return 0;  // the build fails
}

// keep_rom_sidecar stops these tests from writing setup files into the directory they are run
// from.
std::unique_ptr<LauncherModel> bios_model() {
  auto m = model("PLAYSTATION");
  m->keep_rom_sidecar = 1;
  m->bios_offered = 1;
  m->verify_bios = fake_verify;
  g_check = FakeCheck{};
  return m;
}

TEST(launcher_model_setup, bios_choice) {
  auto m = bios_model();
  // Nothing chosen and nothing set: nothing happens, no check.
  launcher_model_request_bios_path(m.get(), "");
  EXPECT_EQ(g_check.calls, 0);
  launcher_model_request_bios_path(m.get(), "/bios/good.bin");
  EXPECT_STREQ(m->settings.bios_path, "/bios/good.bin");
  EXPECT_EQ(g_check.calls, 2);  // the choice and the refresh
  // The same file again does nothing.
  launcher_model_request_bios_path(m.get(), "/bios/good.bin");
  EXPECT_EQ(g_check.calls, 2);

  // A check that fails asks to confirm a build instead of refusing.
  g_check.answer = 0;
  // The candidate is held apart from the settings while the question is open, so cancelling has
  // nothing to undo: good.bin stays in force throughout.
  launcher_model_request_bios_path(m.get(), "/bios/odd.bin");
  EXPECT_TRUE(m->bios_confirm_open);
  EXPECT_STREQ(m->bios_status_text, "BIOS verification failed.");
  EXPECT_STREQ(m->bios_candidate_path, "/bios/odd.bin");
  EXPECT_STREQ(m->settings.bios_path, "/bios/good.bin");
  launcher_model_bios_confirm_cancel(m.get());
  EXPECT_FALSE(m->bios_confirm_open);
  EXPECT_STREQ(m->bios_candidate_path, "");

  // Neither usable nor buildable: refused.
  g_check.answer = 1;
  g_check.report = LauncherBiosReport{};
  launcher_model_request_bios_path(m.get(), "/bios/junk.bin");
  EXPECT_TRUE(m->bios_rejected);
  EXPECT_STREQ(m->bios_status_text, "That file is not a usable BIOS.");
  EXPECT_STREQ(m->settings.bios_path, "/bios/good.bin");

  // The open replacement is taken whatever the check says.
  launcher_model_request_bios_path(m.get(), nullptr);
  // g_check still holds the report that refused junk.bin, so the empty path was accepted without
  // regard to it.
  EXPECT_STREQ(m->settings.bios_path, "");
}

// Follows one choice through the whole wizard: it is taken at once, its build is started, the
// build fails and the earlier BIOS comes back.
TEST(launcher_model_setup, provisional_choice_in_the_wizard_reverts_when_its_job_fails) {
  auto m = bios_model();
  launcher_model_set_bios_path(m.get(), "/bios/good.bin");
  // In the wizard a BIOS that needs a build is set straight away, with the old path remembered;
  // elsewhere the user is asked first.
  m->setup_mode = 1;
  m->setup_pending = 1;
  m->bios_prepare_job = fake_bios_job;
  g_check.answer = 1;
  g_check.report = LauncherBiosReport{};
  g_check.report.needs_build = 1;
  launcher_model_request_bios_path(m.get(), "/bios/retail.bin");
  EXPECT_STREQ(m->settings.bios_path, "/bios/retail.bin");
  EXPECT_TRUE(m->bios_revert_pending);
  EXPECT_STREQ(m->bios_previous_path, "/bios/good.bin");
  EXPECT_STREQ(m->bios_status_text,
               "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use "
               "OpenBIOS).");
  EXPECT_FALSE(m->bios_confirm_open);
  EXPECT_TRUE(launcher_model_setup_needs_bios_regen(m.get()));
  // A null blocker means that nothing stands in the way of the build.
  EXPECT_EQ(launcher_model_setup_bios_regen_blocker(m.get()), nullptr);
  launcher_model_setup_start_bios_regen(m.get());
  ASSERT_TRUE(m->job_running);
  EXPECT_TRUE(m->bios_reopen_setup);
  // The result of the job is applied by the poll call, so the loop has to keep polling; waiting on
  // job_running alone would not finish it.
  tessera_test::wait_until([&] {
    launcher_model_poll_prepare_disc(m.get());
    return !m->job_running;
  });
  ASSERT_FALSE(m->job_running);
  EXPECT_STREQ(m->settings.bios_path, "/bios/good.bin");
  EXPECT_FALSE(m->bios_revert_pending);
  EXPECT_STREQ(m->error_text, "BIOS prepare failed.");
  EXPECT_TRUE(m->setup_pending);  // the wizard reopens
  EXPECT_FALSE(m->bios_reopen_setup);
}

int g_prepare_calls;
int counting_prepare(const char*, char*, int, char*, int) {
  // Counts the calls and returns 0, which the model takes as failure, so a test can see both that
  // the prepare ran and that the choice was taken back.
  ++g_prepare_calls;
  return 0;
}

// The steps share one model and build on each other: flags and paths left by one are the starting
// point of the next, so their order matters.
TEST(launcher_model_setup, build_kick_outcomes) {
  // Outside setup mode no build is possible: an accepted confirmation reverts.
  auto m = bios_model();
  launcher_model_set_bios_path(m.get(), "/bios/good.bin");
  // The candidate is set by hand, as a request that opened the question would have left it.
  std::strcpy(m->bios_candidate_path, "/bios/retail.bin");
  m->bios_confirm_open = 1;
  launcher_model_bios_confirm_accept(m.get());
  EXPECT_FALSE(m->bios_confirm_open);
  EXPECT_STREQ(m->settings.bios_path, "/bios/good.bin");
  EXPECT_FALSE(m->bios_revert_pending);

  // In setup mode without a ready toolchain: the wizard reopens on its
  // toolchain page when asked to, else the choice reverts.
  m->setup_mode = 1;
  m->toolchain_offered = 1;
  // Both the stored flag and the callback say not ready, so neither can let the build through.
  m->toolchain_ready_flag = 0;
  m->toolchain_ready = [] { return 0; };
  std::strcpy(m->bios_candidate_path, "/bios/retail.bin");
  m->bios_reopen_setup = 1;
  launcher_model_bios_confirm_accept(m.get());
  EXPECT_TRUE(m->setup_pending);
  EXPECT_EQ(m->toolchain_step_passed, 0);
  EXPECT_FALSE(m->bios_reopen_setup);
  EXPECT_STREQ(m->settings.bios_path, "/bios/retail.bin");  // kept for the wizard
  // The retail path is still in force from the step before and the request to reopen is used up,
  // so this attempt has to go back to good.bin.
  m->setup_pending = 0;
  m->bios_play_prompt_open = 1;
  launcher_model_bios_play_generate(m.get());
  EXPECT_FALSE(m->bios_play_prompt_open);
  EXPECT_STREQ(m->settings.bios_path, "/bios/good.bin");

  // A ready toolchain and a medium: the media prepare regenerates.
  m->toolchain_ready = [] { return 1; };
  // The host's prepare function fails by design: the job must start, run once and then undo the
  // choice.
  m->prepare_job_simple = counting_prepare;
  m->rom_set = 1;
  std::strcpy(m->rom_path, "/d/game.cue");
  g_prepare_calls = 0;
  std::strcpy(m->bios_candidate_path, "/bios/retail.bin");
  launcher_model_bios_confirm_accept(m.get());
  ASSERT_TRUE(m->job_running);
  EXPECT_STREQ(m->progress_text, "Preparing disc image…");
  tessera_test::wait_until([&] {
    launcher_model_poll_prepare_disc(m.get());
    return !m->job_running;
  });
  EXPECT_EQ(g_prepare_calls, 1);
  EXPECT_STREQ(m->error_text, "Disc prepare failed.");
  EXPECT_STREQ(m->settings.bios_path, "/bios/good.bin");

  // No medium: the choice reverts and the wizard reopens past its toolchain.
  m->rom_set = 0;
  std::strcpy(m->bios_candidate_path, "/bios/retail.bin");
  launcher_model_bios_confirm_accept(m.get());
  EXPECT_STREQ(m->settings.bios_path, "/bios/good.bin");
  EXPECT_TRUE(m->setup_pending);
  EXPECT_EQ(m->toolchain_step_passed, 1);

  // The Play prompt's OpenBIOS choice.
  m->bios_play_prompt_open = 1;
  // Takes the open replacement by clearing the path, which also closes the prompt.
  launcher_model_bios_play_use_openbios(m.get());
  EXPECT_FALSE(m->bios_play_prompt_open);
  EXPECT_STREQ(m->settings.bios_path, "");

  // Finishing setup clears the wizard's lines.
  m->rom_set = 1;
  // Together with the medium and the accepted disc this meets the conditions for finishing;
  // bios_ok is set by hand, without a check.
  m->bios_ok = 1;
  m->disc_verdict = 1;
  std::strcpy(m->error_text, "old");
  launcher_model_finish_setup(m.get());
  EXPECT_FALSE(m->setup_pending);
  EXPECT_STREQ(m->error_text, "");
  EXPECT_STREQ(m->progress_text, "");
}

// Removes one obstacle at a time, so the message for the next shows: no way to build, no disc, a
// disc not accepted, and last a running job.
TEST(launcher_model_setup, regen_blockers) {
  auto m = bios_model();
  m->setup_mode = 1;
  std::strcpy(m->settings.bios_path, "/bios/retail.bin");
  m->bios_needs_build = 1;
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()), "Generate is unavailable (project/SDK not found)");
  m->prepare_job_simple = [](const char*, char*, int, char*, int) { return 0; };
  EXPECT_TRUE(launcher_model_setup_media_confirm_only(m.get()));
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()), "Select a disc image first");
  m->rom_set = 1;
  std::strcpy(m->rom_path, "/d/game.cue");
  std::strcpy(m->rom_size_text, "700 MB");
  // 3 stands for a disc that is refused and 1 for one that is accepted, here as in the gates
  // below.
  m->disc_verdict = 3;
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()), "Disc image not accepted");
  m->disc_verdict = 1;
  EXPECT_EQ(launcher_model_setup_bios_regen_blocker(m.get()), nullptr);
  EXPECT_TRUE(launcher_model_can_start_bios_regen(m.get()));
  m->job_running = 1;
  EXPECT_STREQ(launcher_model_setup_bios_regen_blocker(m.get()), "Wait for the current job to finish");
  m->job_running = 0;
  // The button text must not need a model, so null gives the general wording.
  EXPECT_STREQ(launcher_model_bios_prepare_button(nullptr), "Prepare BIOS");
  EXPECT_STREQ(launcher_model_bios_prepare_title(m.get()), "Prepare this BIOS");
}

// ---- Gates as tables: each row changes one thing from a model that passes.
struct Gate {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture and work on the model
  // they are given.
  void (*change)(LauncherModel&);
  int can_launch, can_finish, blocks_play;
};

// Sets the fields directly, without a file or a check, so that a changed result in the table comes
// from the row's own change.
void passing(LauncherModel& m) {
  m.rom_set = 1;
  std::strcpy(m.rom_path, "/d/game.cue");
  std::strcpy(m.rom_size_text, "700 MB");
  m.disc_verdict = 1;
  m.bios_offered = 1;
  m.bios_ok = 1;
  std::strcpy(m.settings.bios_path, "/bios/b.bin");
}

TEST(launcher_model_setup, gates) {
  // The gates differ on purpose. An unknown size stops launching but not finishing. A BIOS that
  // needs a build leaves can_launch at 1 yet blocks Play, unless a job is running. A failed BIOS
  // with a name given still forbids launching but no longer counts as blocking Play.
  const Gate gates[] = {
      {"all good", [](LauncherModel&) {}, 1, 1, 0},
      {"no medium", [](LauncherModel& m) { m.rom_set = 0; }, 0, 0, 0},
      {"size unknown", [](LauncherModel& m) { std::strcpy(m.rom_size_text, "--"); }, 0, 1, 0},
      {"disc not identified", [](LauncherModel& m) { m.disc_verdict = 0; }, 0, 0, 0},
      {"disc not accepted", [](LauncherModel& m) { m.disc_verdict = 3; }, 0, 0, 0},
      {"bios not ok", [](LauncherModel& m) { m.bios_ok = 0; }, 0, 0, 1},
      {"bios not ok, name given", [](LauncherModel& m) { m.bios_ok = 0; m.bios_name = "SCPH"; }, 0, 0, 0},
      {"bios needs build", [](LauncherModel& m) { m.bios_needs_build = 1; m.bios_name = "SCPH"; }, 1, 1, 1},
      {"bios path empty", [](LauncherModel& m) { m.bios_ok = 0; m.settings.bios_path[0] = 0; }, 0, 0, 0},
      {"job running", [](LauncherModel& m) { m.job_running = 1; m.bios_needs_build = 1; }, 0, 0, 0},
      {"rebuild forced, nothing built", [](LauncherModel& m) { m.force_setup_rebuild = 1; }, 1, 0, 0},
      {"rebuild forced and built", [](LauncherModel& m) { m.force_setup_rebuild = 1; m.job_state = 1; }, 1, 1, 0},
      {"netplay without title", [](LauncherModel& m) { m.netplay_available = 1; }, 1, 0, 0},
      {"patch on, no file",
       [](LauncherModel& m) { m.rom_patch_offered = 1; m.settings.rom_patch_enabled = 1; }, 0, 1, 0},
  };
  for (const Gate& g : gates) {
    SCOPED_TRACE(g.name);
    // A new model for each row keeps one change from leaking into the next.
    auto m = model("PLAYSTATION");
    passing(*m);
    g.change(*m);
    EXPECT_EQ(launcher_model_can_launch(m.get()), g.can_launch);
    EXPECT_EQ(launcher_model_can_finish_setup(m.get()), g.can_finish);
    EXPECT_EQ(launcher_model_bios_blocks_play(m.get()), g.blocks_play);
  }
  // A cartridge console: the expected identity decides.
  auto s = model("SUPER NINTENDO");
  s->rom_set = 1;
  std::strcpy(s->rom_path, "/r/game.sfc");
  std::strcpy(s->rom_size_text, "1 MB");
  EXPECT_EQ(launcher_model_can_launch(s.get()), 1);
  // Without an expected digest the ROM could be launched with no verdict set; from here on it has
  // to be verified.
  s->has_expected_crc32 = 1;
  s->rom_verdict = kRomVerdictUnknown;
  EXPECT_EQ(launcher_model_can_launch(s.get()), 0);
  s->rom_verdict = kRomVerdictVerified;
  EXPECT_EQ(launcher_model_can_launch(s.get()), 1);
  // A verified ROM is not enough on its own: netplay has to be available as well.
  EXPECT_EQ(launcher_model_netplay_disc_ok(s.get()), 0);
  s->netplay_available = 1;
  EXPECT_EQ(launcher_model_netplay_disc_ok(s.get()), 1);
}

}  // namespace
