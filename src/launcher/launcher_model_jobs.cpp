// Setup jobs: long work (preparing media, rebuilding, installing the
// toolchain, BIOS backends) runs on one worker thread through the host's
// callbacks while the launcher keeps drawing; the screens poll the shared job
// record once a frame and apply the result when the worker is done.
//
// The worker is joinable, never detached: the launcher waits for it before
// its run returns, so no thread (nor the child processes its callback
// drives) outlives the window, and the record is never refilled while an old
// worker can still write it. The slot belongs to a job generation, not to a
// model's address: a model built later at the same address cannot take an
// earlier run's result.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

// The progress function handed to every callback, on the worker thread.
void prep_progress_report(void* user, const char* message, float fraction);

namespace {

// Carries one setup job at a time from a start request to its effect on the model. A start
// function checks the model, then start_job fills g_prep_job and launches prep_thread_main, which
// picks the callback by kind and writes the outcome back under g_prep_lock.
// launcher_model_poll_prepare_disc moves progress into the model and, once done is set, frees the
// slot, joins the thread and hands a copy of the outcome to apply_result, which can start a
// rebuild straight after a disc prepare. launcher_model_join_job also waits for the thread but
// drops the outcome.
enum PrepKind : uint32_t {
  kPrepMedia = 0,
  kPrepRebuild = 1,
  kPrepToolchain = 2,
  kPrepPgo = 3,
  kPrepFmvTiming = 4,
  kPrepBios = 5,
};

// The callbacks are copied in when the job starts, so the worker never reads
// the model.
struct PrepCallbacks {
  LauncherJobFn job;
  // Used for media only when job is null. It takes no progress function, so the fraction stays at
  // -1 for the whole run.
  LauncherSimpleJobFn simple;
  LauncherToolchainJobFn toolchain;
  LauncherBiosJobFn bios;
};

// The input side (paths, kind, mode, callbacks) is written before the thread exists and then only
// read, so the worker reads it without the lock. Progress, message, result, error and ok change
// during the run and are written under g_prep_lock.
struct PrepJob {
  uint64_t owner;  // generation of the job in the slot; 0: free
  char input_path[512];
  char result_path[512];
  char error[256];
  char message[256];
  char toolchain_zip[512];
  // Negative means that no fraction is known; the poll then leaves the model's bar value as it
  // was.
  float progress;
  uint32_t kind;
  uint32_t toolchain_mode;
  uint32_t ok;
  // Set last by the worker. Once the poll sees 1, the result, error and ok fields are final.
  std::atomic<uint32_t> done;
  // Set by each report and cleared by the poll, so several reports between two frames collapse
  // into the latest one.
  uint32_t message_dirty;
  PrepCallbacks callbacks;
};

PrepJob g_prep_job;
// Guards the slot while a worker may run. start_job fills the record without it, because by then
// the old worker is joined and the new one is not yet created.
pthread_mutex_t g_prep_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_t g_prep_thread;
bool g_prep_thread_live = false;  // started and not yet joined (UI thread only)
// Counts from 1, because 0 marks a free slot and a model without a job.
std::atomic<uint64_t> g_next_generation{1};
// When set, start_job behaves as if pthread_create had returned EAGAIN, so the failure path can be
// run on demand.
std::atomic<int> g_fail_thread_start{0};

void copy_text(char* out, size_t size, const char* text) { lm_copy(out, size, text); }

const char* text_or(const char* text, const char* fallback) { return lm_empty(text) ? fallback : text; }

// The callback writes into local buffers and runs without the lock, so the UI thread can poll
// during long work. The lock is taken only for the final copy. A missing callback becomes an
// ordinary failed job with its own error text.
void* prep_thread_main(void* arg) {
  PrepJob* job = static_cast<PrepJob*>(arg);
  char result[512] = "";
  char error[256] = "";
  int ok = 0;
  const PrepCallbacks& cb = job->callbacks;
  switch (job->kind) {
    case kPrepRebuild:
    case kPrepPgo:
    case kPrepFmvTiming:
      if (cb.job) {
        ok = cb.job(job->input_path, result, sizeof result, error, sizeof error, prep_progress_report, job) != 0;
      } else {
        copy_text(error, sizeof error,
                  job->kind == kPrepRebuild ? "No rebuild callback."
                  : job->kind == kPrepPgo   ? "No PGO optimize callback."
                                            : "No FMV timing optimize callback.");
      }
      break;
    case kPrepToolchain:
      if (cb.toolchain) {
        // An empty zip path reaches the callback as null.
        ok = cb.toolchain(static_cast<int>(job->toolchain_mode), job->toolchain_zip[0] ? job->toolchain_zip : nullptr,
                          error, sizeof error, prep_progress_report, job) != 0;
        // This callback has no output path, so a fixed marker fills the result. apply_result does
        // not read the result for the toolchain and BIOS kinds.
        if (ok) copy_text(result, sizeof result, "ok");
      } else {
        copy_text(error, sizeof error, "No toolchain ensure callback.");
      }
      break;
    case kPrepBios:
      if (cb.bios) {
        ok = cb.bios(job->input_path, error, sizeof error, prep_progress_report, job) != 0;
        if (ok) copy_text(result, sizeof result, "ok");
      } else {
        copy_text(error, sizeof error, "No BIOS prepare callback.");
      }
      break;
    // Media jobs land here. The callback that reports progress is preferred, and the simple one is
    // the fallback.
    default:
      if (cb.job) {
        ok = cb.job(job->input_path, result, sizeof result, error, sizeof error, prep_progress_report, job) != 0;
      } else if (cb.simple) {
        ok = cb.simple(job->input_path, result, sizeof result, error, sizeof error) != 0;
      } else {
        copy_text(error, sizeof error, "No prepare callback.");
      }
      break;
  }
  // A callback may have filled its buffer to the last byte. The whole arrays are copied below, so
  // both must end in a zero first; their sizes equal those of the record's fields.
  result[sizeof result - 1] = 0;
  error[sizeof error - 1] = 0;
  pthread_mutex_lock(&g_prep_lock);
  std::memcpy(job->result_path, result, sizeof result);
  std::memcpy(job->error, error, sizeof error);
  job->ok = ok ? 1 : 0;
  job->done.store(1, std::memory_order_release);
  pthread_mutex_unlock(&g_prep_lock);
  return nullptr;
}

// Does nothing when no thread is waiting to be joined, so repeated calls are harmless. Never call
// it while holding g_prep_lock: the worker needs that lock to publish its outcome, and the two
// threads would wait for each other.
void join_worker() {
  if (!g_prep_thread_live) return;
  pthread_join(g_prep_thread, nullptr);
  g_prep_thread_live = false;
}

// Callers have checked that m is set and has no running job. A null title keeps the title on
// screen, while an empty one clears it. If another model's worker is still busy, the join below
// blocks until it ends, and the new owner value then keeps that model from taking a result.
void start_job(LauncherModel* m, uint32_t kind, const char* input, const PrepCallbacks& callbacks, const char* title,
               const char* message, uint32_t toolchain_mode = 0, const char* toolchain_zip = nullptr) {
  // A worker whose result was taken has ended; reap it before reuse.
  join_worker();
  uint64_t generation = g_next_generation.fetch_add(1);
  g_prep_job.owner = generation;
  std::memset(g_prep_job.input_path, 0, sizeof g_prep_job.input_path);
  std::memset(g_prep_job.result_path, 0, sizeof g_prep_job.result_path);
  std::memset(g_prep_job.error, 0, sizeof g_prep_job.error);
  std::memset(g_prep_job.message, 0, sizeof g_prep_job.message);
  std::memset(g_prep_job.toolchain_zip, 0, sizeof g_prep_job.toolchain_zip);
  g_prep_job.progress = -1.0f;
  g_prep_job.kind = kind;
  g_prep_job.toolchain_mode = toolchain_mode;
  g_prep_job.ok = 0;
  // Relaxed order is enough here: pthread_create makes every earlier write visible to the new
  // thread.
  g_prep_job.done.store(0, std::memory_order_relaxed);
  g_prep_job.message_dirty = 0;
  g_prep_job.callbacks = callbacks;
  copy_text(g_prep_job.input_path, sizeof g_prep_job.input_path, input);
  copy_text(g_prep_job.toolchain_zip, sizeof g_prep_job.toolchain_zip, toolchain_zip);

  // The model keeps the number stored in the slot; owns_slot later compares the two.
  m->job_generation = generation;
  m->job_running = 1;
  m->job_spinner = 0.0f;
  m->job_progress = -1.0f;
  m->error_text[0] = 0;
  if (title) lm_copy(m->job_title, title);
  lm_copy(m->progress_text, message);

  int rc = g_fail_thread_start.load() ? EAGAIN : pthread_create(&g_prep_thread, nullptr, prep_thread_main, &g_prep_job);
  // Undo the claim on the slot and the model. g_prep_thread_live stays false, so nobody tries to
  // join a thread that was never created.
  if (rc != 0) {
    m->job_running = 0;
    m->job_generation = 0;
    g_prep_job.owner = 0;
    lm_copy(m->error_text, "Failed to start prepare thread.");
    m->progress_text[0] = 0;
    return;
  }
  g_prep_thread_live = true;
}

PrepCallbacks job_callbacks(LauncherJobFn job) {
  PrepCallbacks c{};
  c.job = job;
  return c;
}

// Builds from whatever m->rom_path holds now, which after a disc prepare is the prepared file. The
// null title leaves the current one in place.
void start_rebuild_job(LauncherModel* m) {
  start_job(m, kPrepRebuild, m->rom_path, job_callbacks(m->rebuild_job), nullptr,
            text_or(m->building_label, "Building game…"));
}

// A failure line: the job's own error, else the stated default.
void fail_with(LauncherModel* m, const char* error, const char* fallback) {
  lm_copy(m->error_text, text_or(error, fallback));
  m->progress_text[0] = 0;
}

// Sends the user back to the setup screens after a BIOS job or a failure, with the toolchain step
// counted as passed. bios_reopen_setup is a one-time request and is cleared here;
// force_setup_rebuild keeps its value.
void follow_up(LauncherModel* m) {
  if (m->bios_reopen_setup || m->force_setup_rebuild) {
    m->setup_pending = 1;
    m->toolchain_step_passed = 1;
  }
  m->bios_reopen_setup = 0;
}

// Runs on the polling thread after the slot is free and the worker joined, which is what lets the
// media case start another job from here. result and error must be the caller's copies, since such
// a start wipes the record.
void apply_result(LauncherModel* m, uint32_t kind, bool ok, const char* result, const char* error) {
  switch (kind) {
    case kPrepToolchain:
      m->job_title[0] = 0;
      if (ok) {
        m->toolchain_ready_flag = 1;
        m->toolchain_update_flag = 0;
        m->toolchain_update_skipped = 0;
        m->toolchain_step_passed = 1;
        m->error_text[0] = 0;
        lm_copy(m->progress_text, "Build tools ready — continue with BIOS and disc.");
      } else {
        fail_with(m, error, "Toolchain install failed.");
      }
      return;
    case kPrepBios:
      m->job_title[0] = 0;
      if (ok) {
        lm_bios_commit_pending(m);
        launcher_model_refresh_bios_status(m);
        m->error_text[0] = 0;
        lm_copy(m->progress_text, text_or(m->bios_prepare_texts[4], "BIOS ready."));
      } else {
        lm_bios_revert_uncommitted(m);
        fail_with(m, error, "BIOS prepare failed.");
      }
      follow_up(m);
      return;
    case kPrepRebuild:
    case kPrepPgo:
    case kPrepFmvTiming:
      // Success needs an output path too: a callback that returns non-zero but leaves the result
      // empty is handled as a failure.
      if (ok && result[0]) {
        lm_copy(m->relaunch_exe, result);
        lm_bios_commit_pending(m);
        m->bios_reopen_setup = 0;
        lm_persist_setup_sidecars(m);
        m->job_state = 1;
        m->error_text[0] = 0;
        bool relaunch = m->relaunch_after_rebuild;
        if (kind == kPrepPgo)
          lm_copy(m->progress_text, relaunch ? "FMV optimize complete — restarting…"
                                             : text_or(m->pgo_texts[1], "FMV optimize complete."));
        else if (kind == kPrepFmvTiming)
          lm_copy(m->progress_text, relaunch ? "FMV timing applied — restarting…"
                                             : text_or(m->fmv_timing_texts[1], "FMV timing applied."));
        else
          lm_copy(m->progress_text,
                  relaunch ? "Build complete — restarting…" : text_or(m->build_done_label, "Build complete."));
        // The action is set only when a relaunch was asked for. Otherwise the screens just show
        // the completion text.
        if (relaunch) m->action = kLauncherActionRelaunch;
        return;
      }
      lm_bios_revert_uncommitted(m);
      fail_with(m, error,
                kind == kPrepPgo         ? "FMV optimize failed."
                : kind == kPrepFmvTiming ? "FMV timing apply failed."
                                         : "Rebuild failed.");
      follow_up(m);
      return;
    default:
      if (ok && result[0]) {
        // Must come before the rebuild, because start_rebuild_job takes its input from
        // m->rom_path.
        launcher_model_set_rom(m, result);
        m->error_text[0] = 0;
        // In this chain neither the BIOS commit nor the revert is called yet; the outcome of the
        // rebuild decides which one runs.
        if (m->rebuild_after_prepare && m->rebuild_job) {
          start_rebuild_job(m);
          return;
        }
        lm_bios_commit_pending(m);
        m->bios_reopen_setup = 0;
        m->job_state = 1;
        lm_copy(m->progress_text, text_or(m->prepare_done_message, "Disc ready."));
        return;
      }
      lm_bios_revert_uncommitted(m);
      fail_with(m, error, "Disc prepare failed.");
      follow_up(m);
      return;
  }
}

// The test against 0 matters: a model without a job and a free slot both hold 0 and would
// otherwise match. Call it with g_prep_lock held.
bool owns_slot(const LauncherModel* m) { return m->job_generation != 0 && g_prep_job.owner == m->job_generation; }

}  // namespace

// A null or empty message keeps the previous text while the fraction still changes. For example,
// reports of "Copying" at 0.25 and then null at 0.5 within one frame show as "Copying" at 0.5.
void prep_progress_report(void* user, const char* message, float fraction) {
  PrepJob* job = static_cast<PrepJob*>(user);
  if (!job) return;
  pthread_mutex_lock(&g_prep_lock);
  job->progress = fraction;
  if (!lm_empty(message)) lm_copy(job->message, message);
  job->message_dirty = 1;
  pthread_mutex_unlock(&g_prep_lock);
}

void launcher_jobs_fail_thread_start_for_tests(int fail) { g_fail_thread_start.store(fail ? 1 : 0); }

// Returns silently when a job is running, the path is empty or the host gave neither prepare
// callback.
void launcher_model_start_prepare_disc(LauncherModel* m, const char* path) {
  if (!m || m->job_running || lm_empty(path) || (!m->prepare_job && !m->prepare_job_simple)) return;
  char input[512];
  // Copied first because the path may point into the model, whose text fields
  // launcher_model_set_rom rewrites before start_job reads the input.
  lm_copy(input, path);
  // Skipped when the path is already current, which saves reading and hashing the file again.
  if (!m->rom_path[0] || std::strcmp(m->rom_path, input) != 0) launcher_model_set_rom(m, input);
  lm_persist_setup_sidecars(m);
  PrepCallbacks c{};
  c.job = m->prepare_job;
  c.simple = m->prepare_job_simple;
  start_job(m, kPrepMedia, input, c, "", text_or(m->setup_progress_label, "Preparing disc image…"));
}

void launcher_model_start_rebuild(LauncherModel* m) {
  if (!m || m->job_running || !m->rebuild_job) return;
  if (!m->rom_path[0]) {
    lm_copy(m->error_text, "Select a ROM before rebuilding.");
    return;
  }
  // start_rebuild_job passes no title, so one left by an earlier job has to be removed here.
  m->job_title[0] = 0;
  start_rebuild_job(m);
}

void launcher_model_request_pgo_optimize(LauncherModel* m) {
  if (m && m->pgo_job && !m->job_running) m->pgo_confirm_open = 1;
}

void launcher_model_pgo_confirm_cancel(LauncherModel* m) {
  if (m) m->pgo_confirm_open = 0;
}

// Checks everything again, since the state may have changed while the question was open. The
// question closes before the ROM check, so the error line is not left behind it.
void launcher_model_pgo_confirm_accept(LauncherModel* m) {
  if (!m || m->job_running || !m->pgo_job) return;
  m->pgo_confirm_open = 0;
  if (!m->rom_path[0]) {
    lm_copy(m->error_text, "Select a disc image before optimizing FMV.");
    return;
  }
  start_job(m, kPrepPgo, m->rom_path, job_callbacks(m->pgo_job), "Optimize FMV Playback",
            text_or(m->pgo_texts[0], "Optimizing FMV (instrument → train → rebuild)…"));
}

void launcher_model_request_fmv_timing_optimize(LauncherModel* m) {
  if (m && m->fmv_timing_job && !m->job_running) m->fmv_timing_confirm_open = 1;
}

void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m) {
  if (m) m->fmv_timing_confirm_open = 0;
}

void launcher_model_fmv_timing_confirm_accept(LauncherModel* m) {
  if (!m || m->job_running || !m->fmv_timing_job) return;
  m->fmv_timing_confirm_open = 0;
  if (!m->rom_path[0]) {
    lm_copy(m->error_text, "Select a disc image before applying FMV timing.");
    return;
  }
  start_job(m, kPrepFmvTiming, m->rom_path, job_callbacks(m->fmv_timing_job), "Apply FMV Timing Opt",
            text_or(m->fmv_timing_texts[0], "Regenerating sources and rebuilding…"));
}

// Passes when the step is not offered, when an installed toolchain needs no decision, or when
// there is a source to install from. With ready 1, update 1, skipped 0, no automatic download and
// no zip it returns false; skipping the update turns that into true.
bool launcher_model_can_advance_toolchain(const LauncherModel* m) {
  if (!m || !m->toolchain_offered) return true;
  if (m->job_running) return false;
  return (m->toolchain_ready_flag && (!m->toolchain_update_flag || m->toolchain_update_skipped)) ||
         m->toolchain_auto_download || m->toolchain_zip_path[0];
}

void launcher_model_skip_toolchain_update(LauncherModel* m) {
  if (!m || m->job_running || !m->toolchain_offered || !m->toolchain_ready_flag || !m->toolchain_update_flag) return;
  m->toolchain_update_skipped = 1;
  m->toolchain_step_passed = 1;
  m->error_text[0] = 0;
  lm_copy(m->progress_text, "Keeping current toolchain — continue with BIOS and disc.");
}

// Decides between keeping what is there and starting a job. A pending update is installed unless
// it was skipped. Without the ready flag, the host's toolchain_ready callback can still confirm an
// existing install, so that nothing is installed twice.
void launcher_model_start_ensure_toolchain(LauncherModel* m) {
  if (!m || m->job_running) return;
  if (!m->toolchain_offered) {
    m->toolchain_ready_flag = 1;
    m->toolchain_step_passed = 1;
    return;
  }
  bool update = false;
  bool keep = false;
  if (m->toolchain_update_flag) {
    if (m->toolchain_ready_flag) {
      keep = m->toolchain_update_skipped;
      update = !keep;
    } else {
      update = !m->toolchain_update_skipped;
      keep = m->toolchain_ready && m->toolchain_ready() && !update;
    }
  } else if (m->toolchain_ready_flag) {
    keep = true;
  } else {
    keep = m->toolchain_ready && m->toolchain_ready();
  }
  if (keep) {
    m->toolchain_ready_flag = 1;
    m->toolchain_step_passed = 1;
    m->error_text[0] = 0;
    lm_copy(m->progress_text, "Using existing portable toolchain.");
    return;
  }
  if (!m->ensure_toolchain_job) {
    lm_copy(m->error_text, "Toolchain install is not available in this build.");
    return;
  }
  // Whenever keep is false, the ready part of this check cannot hold. Passing it therefore means
  // that automatic download is on or a zip path is set, so mode 0 below has a path to work with.
  if (!launcher_model_can_advance_toolchain(m)) {
    lm_copy(m->error_text, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
    return;
  }
  bool automatic = m->toolchain_auto_download;
  // 0 installs from the chosen zip, 1 downloads a first toolchain and 2 downloads an update. An
  // update from a zip also uses 0; only its title differs.
  uint32_t mode = !automatic ? 0 : update ? 2 : 1;
  const char* message = automatic ? (update ? "Downloading toolchain update…" : "Downloading portable cmake/clang…")
                                  : "Installing toolchain from zip…";
  PrepCallbacks c{};
  c.toolchain = m->ensure_toolchain_job;
  start_job(m, kPrepToolchain, "", c, update ? "Updating build tools…" : "Installing build tools…", message, mode,
            !automatic ? m->toolchain_zip_path : nullptr);
}

void launcher_model_begin_bios_prepare(LauncherModel* m) {
  if (!m || m->job_running || !m->bios_prepare_job || !m->settings.bios_path[0]) return;
  PrepCallbacks c{};
  c.bios = m->bios_prepare_job;
  start_job(m, kPrepBios, m->settings.bios_path, c, text_or(m->bios_prepare_texts[0], "Prepare this BIOS"),
            text_or(m->bios_prepare_texts[3], "Compiling your BIOS for this build…"));
}

// Call once a frame from the thread that starts jobs. The spinner moves by 0.02 a call and wraps
// past 1, even when the model does not own the slot.
void launcher_model_poll_prepare_disc(LauncherModel* m) {
  if (!m || !m->job_running) return;
  m->job_spinner += 0.02f;
  if (m->job_spinner > 1.0f) m->job_spinner = 0.0f;
  pthread_mutex_lock(&g_prep_lock);
  if (!owns_slot(m)) {
    pthread_mutex_unlock(&g_prep_lock);
    return;
  }
  if (g_prep_job.message_dirty) {
    if (g_prep_job.progress >= 0.0f) m->job_progress = g_prep_job.progress;
    if (g_prep_job.message[0]) lm_copy(m->progress_text, g_prep_job.message);
    g_prep_job.message_dirty = 0;
  }
  if (!g_prep_job.done.load(std::memory_order_acquire)) {
    pthread_mutex_unlock(&g_prep_lock);
    return;
  }
  // Everything needed is copied out before the slot is released. The lock is dropped before the
  // join, and apply_result comes last because it may refill the record.
  uint32_t kind = g_prep_job.kind;
  bool ok = g_prep_job.ok != 0;
  char result[512];
  char error[256];
  lm_copy(result, g_prep_job.result_path);
  lm_copy(error, g_prep_job.error);
  g_prep_job.owner = 0;
  pthread_mutex_unlock(&g_prep_lock);
  // The worker has published its result and is returning: reap it now.
  join_worker();
  m->job_running = 0;
  m->job_generation = 0;
  m->job_progress = -1.0f;
  apply_result(m, kind, ok, result, error);
}

// Waits for the model's own job and throws its outcome away, even if it had already finished:
// apply_result is not called, so no ROM, BIOS or relaunch change follows. A model that does not
// own the slot returns at once without waiting.
void launcher_model_join_job(LauncherModel* m) {
  if (!m || !m->job_running) return;
  pthread_mutex_lock(&g_prep_lock);
  bool mine = owns_slot(m);
  pthread_mutex_unlock(&g_prep_lock);
  if (!mine) return;
  join_worker();
  pthread_mutex_lock(&g_prep_lock);
  g_prep_job.owner = 0;
  pthread_mutex_unlock(&g_prep_lock);
  m->job_running = 0;
  m->job_generation = 0;
  m->job_progress = -1.0f;
}
