/*
 * Commits the mod selection through the provider's callbacks, either on the calling thread or on a
 * worker thread. A commit for the worker passes through queue(), which arms it, start(), which
 * creates the thread, and join(), which the owner calls once `done` is set. The preparation sits
 * on top: it remembers the last provider, path and fingerprint, and asks for work between PLAYs
 * when one of them changes, while PLAY asks regardless. While the thread runs, `success` and
 * `error` belong to it, and `done` hands them back to the owner.
 */
#include "launcher/ui/mods/mod_commit_job.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_texts.h"

namespace {

const char* kFailed = "The mod operation failed.";

// Texts are cut to the 1023 characters the buffers hold.
void set_text(char (&out)[1024], const char* text) { lm_copy(out, text); }

void set_exception_text(char (&out)[1024], const std::exception& e) {
  const char* what = e.what();
  set_text(out, what && *what ? what : launcher_i18n_text(kFailed));
}

// Copies the provider's text at once, so nothing here depends on how long that string stays valid.
// A missing callback, a null or an empty text gives the general message.
void set_provider_error(char (&out)[1024], LauncherModCommitJob::ErrorText error_text, void* user) {
  const char* text = error_text ? error_text(user) : nullptr;
  set_text(out, text && *text ? text : launcher_i18n_text(kFailed));
}

// `p` must not be null; the callers test it first.
bool preparation_slots(const RecompLauncherCModProvider* p) {
  return p->commit && p->request_preparation && p->preparation_fingerprint;
}

}  // namespace

// Only arms the job; no thread exists until start(). The path is copied because the worker reads
// it later, when the caller's string may be gone. That copy can throw, so it comes before `busy`
// is set and a failure leaves the job free to be queued again.
bool LauncherModCommitJob::queue(Operation op, ErrorText text, void* user_pointer, const char* rom_path) {
  if (!op || busy) return false;
  try {
    path = rom_path ? rom_path : "";
  } catch (const std::exception& e) {
    set_exception_text(error, e);
    return false;
  }
  operation = op;
  error_text = text;
  user = user_pointer;
  error[0] = 0;
  success = false;
  // Cleared before the thread starts, or the owner would take the previous run's end for this
  // one's.
  done.store(false);
  busy = true;
  start_pending = true;
  return true;
}

void LauncherModCommitJob::start() {
  if (!start_pending) return;
  // Cleared first, so a second call does nothing; assigning to a std::thread that is still
  // joinable would end the program.
  start_pending = false;
  try {
    // The thread keeps a pointer to this object, which must therefore stay in place until it is
    // joined. No exception may leave the thread function, as that would call std::terminate, hence
    // the catch-all below.
    worker = std::thread([this] {
      try {
        const int r = operation(user, path.c_str());
        success = r != 0;
        if (!success) set_provider_error(error, error_text, user);
      } catch (const std::exception& e) {
        success = false;
        set_exception_text(error, e);
      } catch (...) {
        success = false;
        set_text(error, launcher_i18n_text("The mod operation raised an exception."));
      }
      // Written last, with release order: an owner that reads true with acquire also sees the
      // final `success` and `error`.
      done.store(true, std::memory_order_release);
    });
  } catch (const std::exception& e) {
    // The owner sees a finished, failed job and reports it like any other.
    set_exception_text(error, e);
    done.store(true);
  }
}

// Waits for the worker if it is still running, so poll `done` first to avoid blocking. When the
// thread could not be created there is nothing to join and just `busy` is cleared.
void LauncherModCommitJob::join() {
  if (worker.joinable()) worker.join();
  busy = false;
}

// Destroying a joinable std::thread ends the program, so this waits for a running commit.
LauncherModPreparation::~LauncherModPreparation() {
  if (worker.joinable()) worker.join();
}

// Records what was last seen and clears `failed`. The path goes first because its copy can throw,
// which leaves the earlier record whole.
bool LauncherModPreparation::observe(const RecompLauncherCModProvider* p, const char* rom_path, uint64_t fp) {
  try {
    last_path = rom_path ? rom_path : "";
  } catch (const std::exception& e) {
    set_exception_text(prep_error, e);
    return false;
  }
  provider = p;
  fingerprint = fp;
  observed = true;
  failed = false;
  return true;
}

// The provider answers 0 when a commit has to run, which arms the job, 1 when nothing is left to
// do, and anything else for a failure. An exception also sets `failed`, which holds back
// prepare_if_changed even if the fingerprint changes; a failure by return value leaves that retry
// open.
int LauncherModPreparation::request(const RecompLauncherCModProvider* p, const char* rom_path, bool after) {
  prep_error[0] = 0;
  try {
    const int r = p->request_preparation(p->user_data, rom_path);
    if (r == 0) {
      launch_after = after;
      return queue(p->commit, p->error, p->user_data, rom_path) ? kModPrepBusy : kModPrepFailed;
    }
    if (r == 1) return kModPrepDone;
    set_provider_error(prep_error, p->error, p->user_data);
    return kModPrepFailed;
  } catch (const std::exception& e) {
    set_exception_text(prep_error, e);
  } catch (...) {
    set_text(prep_error, launcher_i18n_text("The mod preparation callback raised an exception."));
  }
  failed = true;
  return kModPrepFailed;
}

namespace {

// The provider's fingerprint; false with the failure recorded when it throws.
bool read_fingerprint(LauncherModPreparation* prep, const RecompLauncherCModProvider* p, uint64_t* fp) {
  try {
    *fp = p->preparation_fingerprint(p->user_data);
    return true;
  } catch (const std::exception& e) {
    set_exception_text(prep->prep_error, e);
  } catch (...) {
    set_text(prep->prep_error, launcher_i18n_text("The mod preparation callback raised an exception."));
  }
  prep->failed = true;
  return false;
}

}  // namespace

int LauncherModPreparation::prepare_if_changed(const RecompLauncherCModProvider* p, bool in_game,
                                               const char* rom_path) {
  if (!p || in_game || busy || !p->supports_preparation || !preparation_slots(p) || !rom_path || !*rom_path)
    return kModPrepNothing;
  // A failed preparation is not retried every frame: only a new path or
  // provider (or PLAY) tries again.
  if (failed && observed && provider == p && last_path == rom_path) return kModPrepNothing;
  uint64_t fp = 0;
  if (!read_fingerprint(this, p, &fp)) {
    // observe() clears `failed`, so it is saved and put back. Without this the next frame would
    // call the throwing callback again.
    const bool was_failed = failed;
    observe(p, rom_path, 0);
    failed = was_failed;
    return kModPrepFailed;
  }
  if (observed && provider == p && last_path == rom_path && fingerprint == fp) return kModPrepNothing;
  // Recorded before the request, so calls with the same path, provider and fingerprint do not
  // repeat it, whatever its result.
  if (!observe(p, rom_path, fp)) return kModPrepFailed;
  return request(p, rom_path, false);
}

// PLAY clears an earlier failure and, unlike prepare_if_changed, makes its request even when the
// fingerprint is unchanged. kModPrepBusy means a job is armed or running, and kModPrepDone that
// the game can start now.
int LauncherModPreparation::launch(const RecompLauncherCModProvider* p, bool in_game, const char* rom_path) {
  if (busy) return kModPrepBusy;
  failed = false;
  prep_error[0] = 0;
  if (!p || !p->commit) return kModPrepDone;
  if (!rom_path) rom_path = "";
  if (!in_game && p->supports_preparation) {
    // Without these two callbacks there is nothing to compare or ask, so the commit goes straight
    // to the job.
    if (!p->request_preparation || !p->preparation_fingerprint) {
      launch_after = true;
      return queue(p->commit, p->error, p->user_data, rom_path) ? kModPrepBusy : kModPrepFailed;
    }
    uint64_t fp = 0;
    if (!read_fingerprint(this, p, &fp)) return kModPrepFailed;
    if (!observe(p, rom_path, fp)) return kModPrepFailed;
    return request(p, rom_path, true);
  }
  // In a game, or without preparation support, the commit blocks the calling thread.
  if (p->commit(p->user_data, rom_path)) return kModPrepDone;
  set_provider_error(prep_error, p->error, p->user_data);
  return kModPrepFailed;
}

// Commits first and checks the BIOS second, stopping at the first failure with its reason in
// mods_status. A null model or a provider without a commit callback does not hold up the launch.
bool mod_commit_launch(LauncherModel* model) {
  if (!model) return true;
  const RecompLauncherCModProvider* p = model->mod_provider;
  if (p && p->commit && !p->commit(p->user_data, launcher_model_effective_rom_path(model))) {
    const char* text = p->error ? p->error(p->user_data) : nullptr;
    lm_copy(model->mods_status, text && *text ? text : launcher_i18n_text(kFailed));
    return false;
  }
  if (model->bios_offered && model->verify_bios_for_media) {
    launcher_model_refresh_bios_status(model);
    if (!model->bios_ok) {
      lm_copy(model->mods_status, model->bios_status_text);
      return false;
    }
  }
  return true;
}

LauncherModPreparation* launcher_mod_preparation_create() { return new LauncherModPreparation(); }
void launcher_mod_preparation_destroy(LauncherModPreparation* prep) { delete prep; }

int launcher_mod_preparation_prepare_if_changed(LauncherModPreparation* prep, const RecompLauncherCModProvider* provider,
                                                bool in_game, const char* rom_path) {
  return prep ? prep->prepare_if_changed(provider, in_game, rom_path) : kModPrepNothing;
}

// No preparation object means nothing to wait for, so the answer is kModPrepDone rather than
// kModPrepNothing.
int launcher_mod_preparation_launch(LauncherModPreparation* prep, const RecompLauncherCModProvider* provider,
                                    bool in_game, const char* rom_path) {
  return prep ? prep->launch(provider, in_game, rom_path) : kModPrepDone;
}

const char* launcher_mod_preparation_error(const LauncherModPreparation* prep) {
  return prep ? prep->failure_text() : "";
}
bool launcher_mod_preparation_launch_after(const LauncherModPreparation* prep) { return prep && prep->launch_after; }
bool launcher_mod_preparation_close_after(const LauncherModPreparation* prep) { return prep && prep->close_after; }
void launcher_mod_preparation_set_close_after(LauncherModPreparation* prep) {
  if (prep) prep->close_after = true;
}
bool launcher_mod_job_busy(const LauncherModPreparation* prep) { return prep && prep->busy; }
bool launcher_mod_job_done(const LauncherModPreparation* prep) {
  return prep && prep->done.load(std::memory_order_acquire);
}
// `success` is read after the join, when the worker can no longer write it.
bool launcher_mod_job_finish(LauncherModPreparation* prep) {
  if (!prep) return false;
  prep->join();
  return prep->success;
}
// True between queue() and start(), while `busy` is already set but no thread exists.
bool launcher_mod_job_start_requested(const LauncherModPreparation* prep) { return prep && prep->start_pending; }
void launcher_mod_job_start(LauncherModPreparation* prep) {
  if (prep) prep->start();
}
