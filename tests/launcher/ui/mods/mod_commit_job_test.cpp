// The mod commit at PLAY: synchronous commits, the background job and its
// preparation, the loop's and PLAY's use of them, and what a commit through
// the mod runtime leaves on disk.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "launcher/launcher_model.h"
#include "launcher/ui/fake_mod_provider.h"
#include "launcher/ui/frame/launcher_imgui.h"
#include "launcher/ui/mods/mod_commit_job.h"
#include "mods/mod_test_util.h"
#include "support/test_support.h"

namespace {

// A provider offering background preparation, scripted per test.
struct Prep : FakeModProvider {
  int request_answer = 0;
  int requests = 0;
  uint64_t fp = 1;
  std::atomic<bool> release{true};  // the commit waits until set
  bool throw_in_commit = false;
  bool throw_fp = false;
  Prep() : FakeModProvider(false) {
    table.supports_preparation = 1;
    table.request_preparation = [](void* u, const char*) {
      Prep& p = static_cast<Prep&>(of(u));
      p.requests++;
      return p.request_answer;
    };
    table.preparation_fingerprint = [](void* u) {
      Prep& p = static_cast<Prep&>(of(u));
      if (p.throw_fp) throw std::runtime_error("fingerprint gone");
      return p.fp;
    };
    table.commit = [](void* u, const char* rom) {
      Prep& p = static_cast<Prep&>(of(u));
      while (!p.release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (p.throw_in_commit) throw std::runtime_error("disk full");
      return p.answer(std::string("commit ") + rom);
    };
  }
};

void wait_done(const LauncherModCommitJob& job) {
  ASSERT_TRUE(tessera_test::wait_until([&] { return job.done.load(); }));
}

std::unique_ptr<LauncherModel> model_with(const RecompLauncherCModProvider* provider) {
  std::unique_ptr<LauncherModel> m(new LauncherModel());
  m->mod_provider = provider;
  m->rom_set = 1;
  std::snprintf(m->rom_path, sizeof m->rom_path, "%s", "/roms/game.sfc");
  return m;
}

}  // namespace

TEST(mod_commit_job, without_background_preparation_commits_on_the_calling_thread) {
  FakeModProvider fake(false);
  LauncherModPreparation prep;
  EXPECT_EQ(prep.prepare_if_changed(&fake.table, false, "/roms/game.sfc"), kModPrepNothing);
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_EQ(prep.launch(&fake.table, false, "/roms/game.sfc"), kModPrepDone);
  EXPECT_EQ(fake.calls, std::vector<std::string>{"commit /roms/game.sfc"});
  EXPECT_FALSE(prep.worker.joinable());
  fake.refuse_nth("commit", 1);
  EXPECT_EQ(prep.launch(&fake.table, false, nullptr), kModPrepFailed);
  EXPECT_STREQ(prep.prep_error, "The mod operation failed.");
  fake.refuse_nth("commit", 1);
  fake.error = "Resolve the highlighted mod conflicts before Play.";
  EXPECT_EQ(prep.launch(&fake.table, false, "/roms/game.sfc"), kModPrepFailed);
  EXPECT_STREQ(prep.failure_text(), "Resolve the highlighted mod conflicts before Play.");
  EXPECT_FALSE(prep.worker.joinable());
  // No provider, or one without commit: nothing to do, play.
  EXPECT_EQ(prep.launch(nullptr, false, "x"), kModPrepDone);
  fake.table.commit = nullptr;
  EXPECT_EQ(prep.launch(&fake.table, false, "x"), kModPrepDone);
}

TEST(mod_commit_job, play_queues_the_commit_and_the_loop_runs_it) {
  Prep fake;
  LauncherModPreparation* prep = launcher_mod_preparation_create();
  fake.release = false;
  EXPECT_EQ(launcher_mod_preparation_launch(prep, &fake.table, false, "/roms/game.sfc"), kModPrepBusy);
  EXPECT_TRUE(launcher_mod_job_busy(prep));
  EXPECT_TRUE(launcher_mod_preparation_launch_after(prep));
  EXPECT_TRUE(launcher_mod_job_start_requested(prep));
  // One job at a time: PLAY again answers busy, the idle check does nothing.
  EXPECT_EQ(launcher_mod_preparation_launch(prep, &fake.table, false, "/roms/game.sfc"), kModPrepBusy);
  EXPECT_EQ(launcher_mod_preparation_prepare_if_changed(prep, &fake.table, false, "/other.sfc"), kModPrepNothing);
  launcher_mod_job_start(prep);
  EXPECT_FALSE(launcher_mod_job_start_requested(prep));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(launcher_mod_job_done(prep));  // the commit is still waiting
  launcher_mod_preparation_set_close_after(prep);
  EXPECT_TRUE(launcher_mod_preparation_close_after(prep));
  fake.release = true;
  wait_done(*prep);
  EXPECT_TRUE(launcher_mod_job_finish(prep));
  EXPECT_FALSE(launcher_mod_job_busy(prep));
  EXPECT_EQ(fake.calls, std::vector<std::string>{"commit /roms/game.sfc"});
  launcher_mod_preparation_destroy(prep);
  // Without an object every query answers as "no preparation".
  EXPECT_EQ(launcher_mod_preparation_launch(nullptr, &fake.table, false, "x"), kModPrepDone);
  EXPECT_FALSE(launcher_mod_job_busy(nullptr));
  EXPECT_STREQ(launcher_mod_preparation_error(nullptr), "");
}

TEST(mod_commit_job, failures_on_the_worker_give_their_text) {
  Prep fake;
  LauncherModPreparation prep;
  struct Case {
    const char* error;
    bool throws;
    const char* shown;
  } cases[] = {
      {"", false, "The mod operation failed."},
      {"The selected ROM does not match this mod catalog target.", false,
       "The selected ROM does not match this mod catalog target."},
      {"", true, "disk full"},
  };
  for (const Case& c : cases) {
    fake.error = c.error;
    fake.throw_in_commit = c.throws;
    fake.refuse_nth("commit", 1);
    ASSERT_EQ(prep.launch(&fake.table, false, "/roms/game.sfc"), kModPrepBusy);
    prep.start();
    wait_done(prep);
    EXPECT_FALSE(launcher_mod_job_finish(&prep));
    EXPECT_STREQ(launcher_mod_preparation_error(&prep), c.shown);
  }
}

TEST(mod_commit_job, a_running_job_is_joined_when_the_preparation_goes) {
  Prep fake;
  fake.release = false;
  std::thread releaser([&fake] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fake.release = true;
  });
  {
    LauncherModPreparation gone;
    EXPECT_EQ(gone.launch(&fake.table, false, "/roms/game.sfc"), kModPrepBusy);
    gone.start();
  }
  EXPECT_TRUE(fake.release.load());
  EXPECT_EQ(fake.calls.size(), 1u);  // the commit ran to its end before the object went
  releaser.join();
}

TEST(mod_commit_job, preparation_follows_the_fingerprint_and_does_not_retry_failures) {
  Prep fake;
  const char* rom = "/roms/game.sfc";
  LauncherModPreparation prep;
  // Already prepared: PLAY proceeds at once.
  fake.request_answer = 1;
  EXPECT_EQ(prep.launch(&fake.table, false, rom), kModPrepDone);
  EXPECT_TRUE(fake.calls.empty());
  // Idle frames prepare only when something changed.
  const int before = fake.requests;
  EXPECT_EQ(prep.prepare_if_changed(&fake.table, false, rom), kModPrepNothing);  // PLAY observed this state
  fake.fp = 2;
  EXPECT_EQ(prep.prepare_if_changed(&fake.table, false, rom), kModPrepDone);
  EXPECT_EQ(fake.requests, before + 1);
  // A refused preparation reports the provider's text and is not asked again
  // while nothing changes.
  fake.fp = 3;
  fake.request_answer = 7;
  fake.error = "Mod files are still being checked.";
  EXPECT_EQ(prep.prepare_if_changed(&fake.table, false, rom), kModPrepFailed);
  EXPECT_STREQ(prep.failure_text(), "Mod files are still being checked.");
  EXPECT_EQ(prep.prepare_if_changed(&fake.table, false, rom), kModPrepNothing);
  // A fingerprint that throws marks the attempt failed: a later fingerprint
  // for the same path is not tried until the path changes (or PLAY).
  fake.throw_fp = true;
  fake.fp = 4;
  EXPECT_EQ(prep.prepare_if_changed(&fake.table, false, rom), kModPrepFailed);
  EXPECT_STREQ(prep.prep_error, "fingerprint gone");
  EXPECT_TRUE(prep.failed);
  fake.throw_fp = false;
  const int after_failure = fake.requests;
  fake.fp = 5;
  EXPECT_EQ(prep.prepare_if_changed(&fake.table, false, rom), kModPrepNothing);
  EXPECT_EQ(fake.requests, after_failure);
  // A new path tries again; the queued commit is not PLAY's.
  fake.request_answer = 0;
  EXPECT_EQ(prep.prepare_if_changed(&fake.table, false, "/roms/other.sfc"), kModPrepBusy);
  EXPECT_FALSE(prep.launch_after);
  prep.start();
  wait_done(prep);
  EXPECT_TRUE(launcher_mod_job_finish(&prep));
  EXPECT_EQ(fake.calls, std::vector<std::string>{"commit /roms/other.sfc"});
  // In the running game nothing is prepared, and PLAY commits directly.
  fake.fp = 9;
  EXPECT_EQ(prep.prepare_if_changed(&fake.table, true, rom), kModPrepNothing);
  EXPECT_EQ(prep.launch(&fake.table, true, rom), kModPrepDone);
  EXPECT_EQ(fake.calls.back(), "commit /roms/game.sfc");
  EXPECT_FALSE(prep.busy);
}

TEST(mod_commit_job, queue_refuses_while_busy_and_without_an_operation) {
  LauncherModCommitJob job;
  EXPECT_FALSE(job.queue(nullptr, nullptr, nullptr, "x"));
  auto ok = [](void*, const char*) { return 1; };
  ASSERT_TRUE(job.queue(ok, nullptr, nullptr, nullptr));
  EXPECT_EQ(job.path, "");
  EXPECT_FALSE(job.queue(ok, nullptr, nullptr, "y"));
  job.start();
  job.start();  // nothing pending: no second thread
  wait_done(job);
  job.join();
  EXPECT_TRUE(job.success);
  auto odd = [](void*, const char*) -> int { throw 42; };
  ASSERT_TRUE(job.queue(odd, nullptr, nullptr, "z"));
  job.start();
  wait_done(job);
  job.join();
  EXPECT_FALSE(job.success);
  EXPECT_STREQ(job.error, "The mod operation raised an exception.");
}

TEST(mod_commit_job, commit_launch_uses_the_effective_rom_and_checks_the_bios) {
  FakeModProvider fake(false);
  auto m = model_with(&fake.table);
  std::snprintf(m->effective_rom_path, sizeof m->effective_rom_path, "%s", "/cache/game-patched.sfc");
  EXPECT_TRUE(mod_commit_launch(m.get()));
  EXPECT_EQ(fake.calls, std::vector<std::string>{"commit /cache/game-patched.sfc"});
  fake.refuse_nth("commit", 1);
  fake.error = "cannot write mod state";
  EXPECT_FALSE(mod_commit_launch(m.get()));
  EXPECT_STREQ(m->mods_status, "cannot write mod state");
  // A BIOS the mods made unusable stops the launch with its text.
  m->bios_offered = 1;
  m->verify_bios_for_media = [](void*, const char*, const char*, LauncherBiosReport*) { return 0; };
  EXPECT_FALSE(mod_commit_launch(m.get()));
  EXPECT_STREQ(m->mods_status, "BIOS verification failed.");
  EXPECT_TRUE(mod_commit_launch(nullptr));
}

TEST(mod_commit_job, a_failed_commit_at_play_shows_on_the_mods_view) {
  FakeModProvider fake(false);
  auto m = model_with(&fake.table);
  std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%s", "2 MiB");
  std::snprintf(m->progress_text, sizeof m->progress_text, "%s", "Build complete.");
  fake.refuse_nth("commit", 1);
  fake.error = "Resolve the highlighted mod conflicts before Play.";
  LauncherModPreparation prep;
  s_launch_commit = &prep;
  EXPECT_FALSE(launcher_play_pressed(m.get()));
  s_launch_commit = nullptr;
  EXPECT_EQ(m->action, kLauncherActionNone);
  EXPECT_EQ(m->view, kLauncherViewMods);
  EXPECT_STREQ(m->mods_status, "Resolve the highlighted mod conflicts before Play.");
  EXPECT_STREQ(m->progress_text, "Build complete.");  // the setup job's line is not the mods line
  // The next successful PLAY clears the line and plays.
  EXPECT_TRUE([&] {
    s_launch_commit = &prep;
    const bool played = launcher_play_pressed(m.get());
    s_launch_commit = nullptr;
    return played;
  }());
  EXPECT_STREQ(m->mods_status, "");
  EXPECT_EQ(m->action, kLauncherActionPlay);
}

namespace {

class mod_commit_files : public mods_test::ModTest {};

}  // namespace

TEST_F(mod_commit_files, play_writes_the_selection_the_pages_made) {
  using namespace mods_test;
  install(dir.path, "a.pkg", "1.0.0", manifest("a.pkg", "1.0.0"));
  ASSERT_TRUE(init()) << last_error();
  tessera_test::write_file(dir.file("game.sfc"), stock_rom());
  auto m = model_with(snes_mod_runtime_launcher_provider_c());
  std::snprintf(m->rom_path, sizeof m->rom_path, "%s", dir.file("game.sfc").c_str());
  const RecompLauncherCModProvider* p = m->mod_provider;
  ASSERT_EQ(p->feature_enable(p->user_data, "a.pkg", "main", 1), 1);
  EXPECT_FALSE(std::filesystem::exists(dir.file("state.toml")));
  LauncherModPreparation prep;
  ASSERT_EQ(prep.launch(p, false, launcher_model_effective_rom_path(m.get())), kModPrepDone) << prep.failure_text();
  EXPECT_EQ(state_file(), "format_version = 1\n\n"
                          "[[package]]\nid = \"a.pkg\"\nversion = \"1.0.0\"\n\n"
                          "[[package]]\nid = \"tessera.diagnostics.coverage\"\nversion = \"1.0.0\"\n\n"
                          "[[feature]]\npackage_id = \"a.pkg\"\nid = \"main\"\nenabled = true\n\n"
                          "[[feature]]\npackage_id = \"tessera.diagnostics.coverage\"\nid = \"capture\"\n"
                          "enabled = false\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("state.toml.tmp")));
  // A ROM the catalog does not target: play goes on with the mod left out
  // of the run, and the selection stays as chosen (nothing new to write).
  const std::string before = state_file();
  tessera_test::write_text(dir.file("other.sfc"), "not the game");
  std::snprintf(m->rom_path, sizeof m->rom_path, "%s", dir.file("other.sfc").c_str());
  EXPECT_TRUE(mod_commit_launch(m.get())) << m->mods_status;
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("a.pkg", "main"), 0);
  EXPECT_EQ(state_file(), before);
}
