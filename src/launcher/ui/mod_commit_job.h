#pragma once
// Committing the mod selection for the ROM about to be played: the one-shot
// job that runs the provider's commit on a thread of its own, and the
// preparation that decides when a commit is needed and whether it runs at
// once or on the job. A provider without background preparation (this
// program's) always commits on the calling thread.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "launcher/launcher_mod_provider.h"

struct LauncherModel;

struct LauncherModCommitJob {
  using Operation = int (*)(void* user, const char* path);
  using ErrorText = const char* (*)(void* user);

  std::thread worker;
  std::atomic<bool> done{false};  // written by the worker, polled by the owner
  bool busy = false;
  bool start_pending = false;
  bool success = false;
  Operation operation = nullptr;
  ErrorText error_text = nullptr;
  void* user = nullptr;
  std::string path;
  char error[1024] = "";

  // Arms the job; false when `operation` is null or a job is still busy.
  bool queue(Operation operation, ErrorText error_text, void* user, const char* path);
  // Starts the armed job's thread (nothing unless one is pending). A thread
  // that cannot be created finishes the job at once with its reason.
  void start();
  // The owner's end of a finished job: joins the thread and clears `busy`.
  void join();
};

enum LauncherModPrepResult : int {
  kModPrepNothing = 0,
  kModPrepDone = 1,
  kModPrepBusy = 2,
  kModPrepFailed = 3,
};

struct LauncherModPreparation : LauncherModCommitJob {
  const RecompLauncherCModProvider* provider = nullptr;
  std::string last_path;
  uint64_t fingerprint = 0;
  bool observed = false;
  bool launch_after = false;
  bool failed = false;
  char prep_error[1024] = "";
  bool close_after = false;  // the window was closed while the job ran

  LauncherModPreparation() = default;
  LauncherModPreparation(const LauncherModPreparation&) = delete;
  LauncherModPreparation& operator=(const LauncherModPreparation&) = delete;
  ~LauncherModPreparation();

  // Background preparation between PLAYs (result codes above).
  int prepare_if_changed(const RecompLauncherCModProvider* provider, bool in_game, const char* rom_path);
  // The commit at PLAY.
  int launch(const RecompLauncherCModProvider* provider, bool in_game, const char* rom_path);
  bool observe(const RecompLauncherCModProvider* provider, const char* rom_path, uint64_t fingerprint);
  int request(const RecompLauncherCModProvider* provider, const char* rom_path, bool launch_after);

  // The text of the last failure: the preparation's own, else the job's.
  const char* failure_text() const { return prep_error[0] ? prep_error : error; }
};

// The launch-time commit without a preparation object: true when the
// provider's commit (if any) succeeded and a needed BIOS is still ready;
// otherwise false with the reason in the launcher's status line.
bool mod_commit_launch(LauncherModel* model);

// The loop's and PLAY's handle on the preparation (null-safe; the loop owns
// one for its run).
LauncherModPreparation* launcher_mod_preparation_create();
void launcher_mod_preparation_destroy(LauncherModPreparation* prep);  // joins a running job
int launcher_mod_preparation_prepare_if_changed(LauncherModPreparation* prep, const RecompLauncherCModProvider* provider,
                                                bool in_game, const char* rom_path);
int launcher_mod_preparation_launch(LauncherModPreparation* prep, const RecompLauncherCModProvider* provider,
                                    bool in_game, const char* rom_path);
const char* launcher_mod_preparation_error(const LauncherModPreparation* prep);
bool launcher_mod_preparation_launch_after(const LauncherModPreparation* prep);
bool launcher_mod_preparation_close_after(const LauncherModPreparation* prep);
void launcher_mod_preparation_set_close_after(LauncherModPreparation* prep);
bool launcher_mod_job_busy(const LauncherModPreparation* prep);
bool launcher_mod_job_done(const LauncherModPreparation* prep);
// Joins the finished job's thread and clears busy; returns whether it succeeded.
bool launcher_mod_job_finish(LauncherModPreparation* prep);
bool launcher_mod_job_start_requested(const LauncherModPreparation* prep);
void launcher_mod_job_start(LauncherModPreparation* prep);
