// Setup jobs on the worker thread, driven by fake host callbacks that block
// on a latch so a test sees the job mid-way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include <unistd.h>

#include "launcher/launcher_model.h"
#include "support/test_support.h"

namespace {

using tessera_test::TempDir;

// What the fake callbacks do: report progress in steps the test releases.
struct Script {
  std::mutex lock;
  std::condition_variable cv;
  int released = 0;   // steps the test allowed
  int reached = 0;    // steps the worker got to
  int ok = 1;
  std::string result = "/built/game";
  std::string error;
  std::string input;  // what the callback was given
  int mode = -1;
  std::string archive;
  std::atomic<int> calls{0};
  std::atomic<int> finished{0};

  // Worker side: announce step n, then wait until the test releases it.
  void step(int n) {
    std::unique_lock<std::mutex> g(lock);
    reached = n;
    cv.notify_all();
    cv.wait(g, [&] { return released >= n; });
  }
  void release(int n) {
    std::lock_guard<std::mutex> g(lock);
    released = n;
    cv.notify_all();
  }
  void wait_reached(int n) {
    std::unique_lock<std::mutex> g(lock);
    cv.wait(g, [&] { return reached >= n; });
  }
};

Script* g_script;

int fake_job(const char* input, char* result, int result_size, char* error, int error_size, prep_progress_cb progress,
             void* user) {
  Script& s = *g_script;
  s.calls++;
  s.input = input;
  progress(user, "Generating", 0.25f);
  s.step(1);
  progress(user, "", 0.5f);  // only the fraction changes
  s.step(2);
  progress(user, "", -1.0f);  // indeterminate: the bar keeps its place
  s.step(3);
  std::snprintf(result, result_size, "%s", s.result.c_str());
  std::snprintf(error, error_size, "%s", s.error.c_str());
  s.finished++;
  return s.ok;
}

int fake_quick_job(const char* input, char* result, int result_size, char* error, int error_size, prep_progress_cb,
                   void*) {
  Script& s = *g_script;
  s.calls++;
  s.input = input;
  std::snprintf(result, result_size, "%s", s.result.c_str());
  std::snprintf(error, error_size, "%s", s.error.c_str());
  s.finished++;
  return s.ok;
}

int fake_simple(const char* input, char* result, int result_size, char* error, int error_size) {
  return fake_quick_job(input, result, result_size, error, error_size, nullptr, nullptr);
}

int fake_toolchain(int mode, const char* archive, char* error, int error_size, prep_progress_cb, void*) {
  Script& s = *g_script;
  s.calls++;
  s.mode = mode;
  s.archive = archive ? archive : "(null)";
  std::snprintf(error, error_size, "%s", s.error.c_str());
  return s.ok;
}

int fake_bios_job(const char* bios, char* error, int error_size, prep_progress_cb, void*) {
  Script& s = *g_script;
  s.calls++;
  s.input = bios;
  std::snprintf(error, error_size, "%s", s.error.c_str());
  return s.ok;
}

struct launcher_model_jobs : ::testing::Test {
  Script script;
  TempDir dir;
  std::string cwd;
  std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();

  void SetUp() override {
    g_script = &script;
    char buf[4096];
    cwd = getcwd(buf, sizeof buf) ? buf : ".";
    // Setup files land in the working directory: keep them in the temp folder.
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    RecompLauncherCGame g{};
    g.system_name = "PLAYSTATION";
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    m->keep_rom_sidecar = 1;  // no files beside the test executable
    std::strcpy(m->rom_path, "/media/game.cue");
    m->rom_set = 1;
  }
  void TearDown() override {
    launcher_model_join_job(m.get());
    launcher_jobs_fail_thread_start_for_tests(0);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
  }
  // Polls until the job's result has been taken (bounded).
  void poll_until_idle() {
    tessera_test::wait_until([&] {
      launcher_model_poll_prepare_disc(m.get());
      return !m->job_running;
    });
    ASSERT_FALSE(m->job_running);
  }
};

TEST_F(launcher_model_jobs, progress_seen_mid_job) {
  m->rebuild_job = fake_job;
  launcher_model_start_rebuild(m.get());
  ASSERT_TRUE(m->job_running);
  EXPECT_STREQ(m->progress_text, "Building game…");
  script.wait_reached(1);
  launcher_model_poll_prepare_disc(m.get());
  EXPECT_STREQ(m->progress_text, "Generating");
  EXPECT_FLOAT_EQ(m->job_progress, 0.25f);
  script.release(1);
  script.wait_reached(2);
  launcher_model_poll_prepare_disc(m.get());
  EXPECT_STREQ(m->progress_text, "Generating");  // an empty message keeps the line
  EXPECT_FLOAT_EQ(m->job_progress, 0.5f);
  script.release(2);
  script.wait_reached(3);
  launcher_model_poll_prepare_disc(m.get());
  EXPECT_FLOAT_EQ(m->job_progress, 0.5f);  // negative fraction kept out
  EXPECT_TRUE(m->job_running);
  script.release(3);
  poll_until_idle();
  EXPECT_STREQ(m->progress_text, "Build complete.");
  EXPECT_STREQ(m->relaunch_exe, "/built/game");
  EXPECT_EQ(m->job_state, 1);
  EXPECT_EQ(script.input, "/media/game.cue");
}

TEST_F(launcher_model_jobs, poll_without_job_or_with_another_owner_changes_nothing) {
  auto before = std::make_unique<LauncherModel>(*m);
  launcher_model_poll_prepare_disc(m.get());
  EXPECT_EQ(std::memcmp(before.get(), m.get(), sizeof *m), 0);

  // Another model's job: this model's poll leaves both alone.
  m->rebuild_job = fake_job;
  launcher_model_start_rebuild(m.get());
  script.wait_reached(1);
  auto other = std::make_unique<LauncherModel>(*before);
  other->job_running = 1;  // believes it runs something, but owns nothing
  launcher_model_poll_prepare_disc(other.get());
  EXPECT_STREQ(other->progress_text, before->progress_text);
  launcher_model_poll_prepare_disc(m.get());
  EXPECT_STREQ(m->progress_text, "Generating");
  script.release(3);
  poll_until_idle();
  EXPECT_TRUE(other->job_running);  // never took the result
}

TEST_F(launcher_model_jobs, results_by_kind) {
  struct Case {
    const char* name;
    int kind;  // 0 media, 1 rebuild, 3 pgo, 4 fmv timing, 5 bios
    int ok;
    const char* result;
    const char* error;
    const char* error_text;
    const char* progress_text;
  } cases[] = {
      {"media ok", 0, 1, "/gen/game.bin", "", "", "Disc ready."},
      {"media fails", 0, 0, "", "", "Disc prepare failed.", ""},
      {"media fails with its own error", 0, 0, "", "generator crashed", "generator crashed", ""},
      {"rebuild ok", 1, 1, "/b/exe", "", "", "Build complete."},
      {"rebuild empty result", 1, 1, "", "", "Rebuild failed.", ""},
      {"rebuild fails", 1, 0, "", "", "Rebuild failed.", ""},
      {"pgo ok", 3, 1, "/b/exe", "", "", "FMV optimize complete."},
      {"pgo fails", 3, 0, "", "", "FMV optimize failed.", ""},
      {"timing ok", 4, 1, "/b/exe", "", "", "FMV timing applied."},
      {"timing fails", 4, 0, "", "", "FMV timing apply failed.", ""},
      {"bios ok", 5, 1, "", "", "", "BIOS ready."},
      {"bios fails", 5, 0, "", "", "BIOS prepare failed.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script.ok = c.ok;
    script.result = c.result;
    script.error = c.error;
    m->job_state = 0;
    m->prepare_job = fake_quick_job;
    m->rebuild_job = fake_quick_job;
    m->pgo_job = fake_quick_job;
    m->fmv_timing_job = fake_quick_job;
    m->bios_prepare_job = fake_bios_job;
    std::strcpy(m->settings.bios_path, "/bios/scph.bin");
    switch (c.kind) {
      case 0: launcher_model_start_prepare_disc(m.get(), "/media/game.cue"); break;
      case 1: launcher_model_start_rebuild(m.get()); break;
      case 3:
        launcher_model_request_pgo_optimize(m.get());
        EXPECT_TRUE(m->pgo_confirm_open);
        launcher_model_pgo_confirm_accept(m.get());
        EXPECT_STREQ(m->job_title, "Optimize FMV Playback");
        break;
      case 4:
        launcher_model_request_fmv_timing_optimize(m.get());
        launcher_model_fmv_timing_confirm_accept(m.get());
        EXPECT_STREQ(m->job_title, "Apply FMV Timing Opt");
        break;
      case 5:
        launcher_model_begin_bios_prepare(m.get());
        EXPECT_STREQ(m->job_title, "Prepare this BIOS");
        break;
    }
    ASSERT_TRUE(m->job_running);
    poll_until_idle();
    EXPECT_STREQ(m->error_text, c.error_text);
    EXPECT_STREQ(m->progress_text, c.progress_text);
    EXPECT_EQ(m->job_state, c.ok && c.result[0] && c.kind != 5 ? 1 : 0);
    if (c.kind == 0 && c.ok) {
      EXPECT_STREQ(m->rom_path, "/gen/game.bin");
    }
  }
  // Without a ROM the rebuild asks for one and starts nothing.
  m->rom_path[0] = 0;
  int calls = script.calls;
  launcher_model_start_rebuild(m.get());
  EXPECT_STREQ(m->error_text, "Select a ROM before rebuilding.");
  launcher_model_pgo_confirm_accept(m.get());
  EXPECT_STREQ(m->error_text, "Select a disc image before optimizing FMV.");
  launcher_model_fmv_timing_confirm_accept(m.get());
  EXPECT_STREQ(m->error_text, "Select a disc image before applying FMV timing.");
  EXPECT_FALSE(m->job_running);
  EXPECT_EQ(script.calls, calls);
}

TEST_F(launcher_model_jobs, simple_prepare_without_progress) {
  m->prepare_job_simple = fake_simple;
  script.result = "/gen/x.bin";
  launcher_model_start_prepare_disc(m.get(), "/media/other.cue");
  EXPECT_STREQ(m->progress_text, "Preparing disc image…");
  poll_until_idle();
  EXPECT_EQ(script.input, "/media/other.cue");
  EXPECT_STREQ(m->progress_text, "Disc ready.");
}

TEST_F(launcher_model_jobs, prepare_chains_rebuild_within_one_poll_then_relaunches) {
  m->prepare_job = fake_quick_job;
  m->rebuild_job = fake_job;
  m->rebuild_after_prepare = 1;
  m->relaunch_after_rebuild = 1;
  script.result = "/gen/game.bin";
  launcher_model_start_prepare_disc(m.get(), "/media/game.cue");
  // Wait until the prepare worker is done, then one poll takes it and starts
  // the rebuild.
  ASSERT_TRUE(tessera_test::wait_until([&] { return script.finished.load() >= 1; }));
  tessera_test::wait_until([&] {
    launcher_model_poll_prepare_disc(m.get());
    return std::strcmp(m->progress_text, "Building game…") == 0;
  });
  EXPECT_TRUE(m->job_running);
  EXPECT_STREQ(m->progress_text, "Building game…");
  EXPECT_STREQ(m->rom_path, "/gen/game.bin");
  EXPECT_EQ(m->job_state, 0);  // waits for the rebuild
  script.wait_reached(1);
  EXPECT_EQ(script.input, "/gen/game.bin");
  script.result = "/b/exe";
  script.release(3);
  poll_until_idle();
  EXPECT_STREQ(m->progress_text, "Build complete — restarting…");
  EXPECT_EQ(m->action, kLauncherActionRelaunch);
  EXPECT_STREQ(m->relaunch_exe, "/b/exe");
}

TEST_F(launcher_model_jobs, prepare_with_rebuild_flag_but_no_rebuild_job_is_ready) {
  m->prepare_job = fake_quick_job;
  m->rebuild_after_prepare = 1;
  script.result = "/gen/game.bin";
  launcher_model_start_prepare_disc(m.get(), "/media/game.cue");
  poll_until_idle();
  EXPECT_STREQ(m->progress_text, "Disc ready.");
  EXPECT_EQ(script.calls, 1);
}

TEST_F(launcher_model_jobs, toolchain_flags) {
  m->toolchain_offered = 1;
  m->toolchain_ready_flag = 0;
  m->toolchain_step_passed = 0;
  m->ensure_toolchain_job = fake_toolchain;
  // Automatic download off (a model starts with it on) and no archive:
  // nothing starts.
  m->toolchain_auto_download = 0;
  launcher_model_start_ensure_toolchain(m.get());
  EXPECT_STREQ(m->error_text, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
  EXPECT_FALSE(m->job_running);
  EXPECT_FALSE(launcher_model_can_advance_toolchain(m.get()));

  std::strcpy(m->toolchain_zip_path, "/dl/tools.zip");
  launcher_model_start_ensure_toolchain(m.get());
  EXPECT_STREQ(m->job_title, "Installing build tools…");
  EXPECT_STREQ(m->progress_text, "Installing toolchain from zip…");
  poll_until_idle();
  EXPECT_EQ(script.mode, 0);
  EXPECT_EQ(script.archive, "/dl/tools.zip");
  EXPECT_TRUE(m->toolchain_ready_flag);
  EXPECT_TRUE(m->toolchain_step_passed);
  EXPECT_STREQ(m->progress_text, "Build tools ready — continue with BIOS and disc.");
  EXPECT_STREQ(m->job_title, "");

  // An update offered over a ready toolchain, downloaded.
  m->toolchain_update_flag = 1;
  m->toolchain_auto_download = 1;
  launcher_model_start_ensure_toolchain(m.get());
  EXPECT_STREQ(m->job_title, "Updating build tools…");
  EXPECT_STREQ(m->progress_text, "Downloading toolchain update…");
  poll_until_idle();
  EXPECT_EQ(script.mode, 2);
  EXPECT_EQ(script.archive, "(null)");
  EXPECT_FALSE(m->toolchain_update_flag);
  EXPECT_FALSE(m->toolchain_update_skipped);

  // Skipping an update keeps the installed tools without a job.
  m->toolchain_update_flag = 1;
  launcher_model_skip_toolchain_update(m.get());
  EXPECT_TRUE(m->toolchain_update_skipped);
  int calls = script.calls;
  launcher_model_start_ensure_toolchain(m.get());
  EXPECT_STREQ(m->progress_text, "Using existing portable toolchain.");
  EXPECT_EQ(script.calls, calls);

  // A failed install.
  m->toolchain_ready_flag = 0;
  m->toolchain_update_flag = 0;
  script.ok = 0;
  launcher_model_start_ensure_toolchain(m.get());
  EXPECT_STREQ(m->progress_text, "Downloading portable cmake/clang…");
  poll_until_idle();
  EXPECT_EQ(script.mode, 1);
  EXPECT_STREQ(m->error_text, "Toolchain install failed.");

  m->ensure_toolchain_job = nullptr;
  launcher_model_start_ensure_toolchain(m.get());
  EXPECT_STREQ(m->error_text, "Toolchain install is not available in this build.");
}

TEST_F(launcher_model_jobs, thread_that_cannot_start) {
  m->rebuild_job = fake_job;
  launcher_jobs_fail_thread_start_for_tests(1);
  launcher_model_start_rebuild(m.get());
  EXPECT_FALSE(m->job_running);
  EXPECT_STREQ(m->error_text, "Failed to start prepare thread.");
  EXPECT_STREQ(m->progress_text, "");
  launcher_jobs_fail_thread_start_for_tests(0);
  EXPECT_EQ(script.calls, 0);
}

// Closing the launcher mid-job: the run waits for the worker, and a later
// model at the same address never takes the earlier job's result.
TEST_F(launcher_model_jobs, closing_waits_for_the_worker_and_a_later_run_never_takes_its_result) {
  m->rebuild_job = fake_job;
  launcher_model_start_rebuild(m.get());
  script.wait_reached(1);
  std::atomic<bool> joined{false};
  std::thread closer([&] {
    launcher_model_join_job(m.get());
    joined = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(joined.load());  // still blocked on the latch
  script.release(3);
  closer.join();
  EXPECT_TRUE(joined.load());
  EXPECT_EQ(script.finished.load(), 1);
  EXPECT_FALSE(m->job_running);

  // A job whose worker has finished but whose result nobody took; the next
  // run builds its model in the same memory and must not take that result.
  script.released = 0;
  script.reached = 0;
  launcher_model_start_rebuild(m.get());
  script.release(3);
  ASSERT_TRUE(tessera_test::wait_until([&] { return script.finished.load() >= 2; }));
  auto old = std::make_unique<LauncherModel>(*m);
  LauncherModel* same = m.get();
  same->~LauncherModel();
  new (same) LauncherModel();
  RecompLauncherCGame g{};
  g.system_name = "PLAYSTATION";
  launcher_model_init(same, nullptr, &g, nullptr);
  same->job_running = 1;  // even a stale flag finds nothing of the old job
  launcher_model_poll_prepare_disc(same);
  EXPECT_STREQ(same->relaunch_exe, "");
  EXPECT_EQ(same->job_state, 0);
  EXPECT_TRUE(same->job_running);
  same->job_running = 0;
  launcher_model_join_job(old.get());  // reap the old worker
}

}  // namespace
