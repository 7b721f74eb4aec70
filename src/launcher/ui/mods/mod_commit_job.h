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
#include "launcher/ui/frame/launcher_pages.h"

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

// The loop's and PLAY's handle on the preparation (`launcher_mod_preparation_*`,
// `launcher_mod_job_*`) is declared with the launcher's pages.
