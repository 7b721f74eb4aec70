// The BIOS choice (checked by the host, possibly needing a backend build
// first, provisional until that build succeeds), the setup wizard's gates,
// and the setup files "rom.cfg", "disc.cfg" and "bios.cfg".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "util/paths.h"

namespace {

// A null profile counts as not disc-based, so the verdict checks guarded by this test are skipped
// for it.
bool disc_profile(const LauncherModel* m) { return m->profile && m->profile->disc_media; }

// Verdicts 0 and 3 refuse the disc. Verdict 2 passes here, yet launcher_model_netplay_disc_ok
// accepts only 1.
bool disc_rejected(const LauncherModel* m) { return m->disc_verdict == 0 || m->disc_verdict == 3; }

// An empty set passes, so callers ask only when disc_count is 2 or more.
bool every_disc_opens(const LauncherModel* m) {
  for (int i = 0; i < m->disc_count; i++)
    if (!launcher_model_disc_ready(m, i)) return false;
  return true;
}

bool has_prepare_job(const LauncherModel* m) { return m->prepare_job || m->prepare_job_simple; }

// The real path of a file when it resolves, else the path as given.
void resolve(const char* path, char out[512]) {
  char real[4096];
  // realpath fails for a file that does not exist, and the path is then kept as given. It may
  // write far more than 512 bytes, hence the separate buffer.
  if (!lm_empty(path) && realpath(path, real)) lm_copy(out, 512, real);
  else lm_copy(out, 512, path);
}

// Once the flag is down, lm_bios_revert_uncommitted and lm_bios_commit_pending both return without
// effect.
void clear_provisional(LauncherModel* m) {
  m->bios_revert_pending = 0;
  m->bios_previous_path[0] = 0;
  m->bios_candidate_path[0] = 0;
}

// bios_path becomes `path` for good.
void take_bios(LauncherModel* m, const char* path) {
  // The path must be in the settings before the last step, which writes settings.bios_path to the
  // setup files.
  lm_copy(m->settings.bios_path, path);
  clear_provisional(m);
  launcher_model_refresh_bios_status(m);
  lm_persist_setup_sidecars(m);
}

// The text of "disc.cfg": every disc's path on its own line for a set of two
// or more with a readable disc, else the ROM path. Kept below 4159
// characters: a disc that would pass that and all after it are left out.
std::string disc_value(const LauncherModel* m) {
  if (m->disc_count >= 2 && launcher_model_discs_ready_count(m) > 0) {
    std::string text;
    for (int i = 0; i < m->disc_count; i++) {
      // The newline leads every line but the first, so the text does not end in one.
      std::string line = (i ? "\n" : "") + std::string(launcher_model_disc_path(m, i));
      // The newline counts too: after 4000 characters a line of 158 still fits, one of 159 does
      // not. Stopping instead of skipping keeps line numbers equal to disc positions.
      if (text.size() + line.size() >= 4159) break;
      text += line;
    }
    return text;
  }
  return m->rom_path;
}

// With bios_file false an existing "bios.cfg" is left untouched rather than emptied.
void write_setup_files(const char* dir, const char* rom, const std::string& disc, const char* bios, bool bios_file) {
  lm_write_rom_sidecar(dir, "rom.cfg", rom);
  lm_write_sidecar_in_dir(dir, "disc.cfg", disc.c_str());
  if (bios_file) lm_write_sidecar_in_dir(dir, "bios.cfg", bios);
}

}  // namespace

void lm_persist_setup_sidecars(LauncherModel* m) {
  if (!m) return;
  const char* rom = m->rom_path;
  const char* bios = m->bios_offered ? m->settings.bios_path : "";
  std::string disc = disc_value(m);
  // keep_rom_sidecar holds back every file write, but the host callbacks below still run.
  if (!m->keep_rom_sidecar) {
    write_setup_files(nullptr, rom, disc, bios, m->bios_offered);
    char exe[kPathBufferSize];
    // The executable's path only serves as a test that it can be found; the directory itself comes
    // from get_exe_dir.
    if (!tessera_user_files_in_working_dir() && tessera_exe_path(exe, sizeof exe)) {
      char dir[kPathBufferSize];
      get_exe_dir(dir);
      write_setup_files(dir, rom, disc, bios, m->bios_offered);
    }
    if (m->relaunch_exe[0] && std::strlen(m->relaunch_exe) < 1024) {
      std::string dir = m->relaunch_exe;
      size_t slash = dir.find_last_of("/\\");
      // The separator is kept: "/opt/game/run" gives "/opt/game/", while a bare "run" gives ".".
      dir = slash == std::string::npos ? "." : dir.substr(0, slash + 1);
      write_setup_files(dir.c_str(), rom, disc, bios, m->bios_offered);
    }
  }
  if (m->disc_count >= 2 && m->setup_disc_set_callback) {
    // The array holds eight paths, so longer sets are cut to that. It lives on the stack and is
    // gone once this function returns, so the callback must copy what it wants to keep.
    const char* paths[8];
    int n = m->disc_count < 8 ? m->disc_count : 8;
    for (int i = 0; i < n; i++) paths[i] = launcher_model_disc_path(m, i);
    m->setup_disc_set_callback(m->setup_media_user, paths, n, bios);
  } else if (m->setup_media_callback) {
    m->setup_media_callback(m->setup_media_user, rom, bios, "");
  }
}

// A prepared BIOS settles the question, so launcher_model_bios_missing is then 0 even while
// bios_ok is 0.
int launcher_model_bios_applies(const LauncherModel* m) { return m && m->bios_offered && !m->bios_prepared; }

int launcher_model_bios_missing(const LauncherModel* m) { return launcher_model_bios_applies(m) && !m->bios_ok; }

// Returns 1 only when the BIOS itself stands in the way. No medium, a size text of "--", a running
// job or a refused disc all give 0, because another obstacle comes first.
int launcher_model_bios_blocks_play(const LauncherModel* m) {
  if (!m || !m->bios_offered || m->job_running || !m->rom_set || std::strcmp(m->rom_size_text, "--") == 0) return 0;
  if (disc_profile(m) && disc_rejected(m)) return 0;
  if (!m->settings.bios_path[0]) return 0;
  // Tested before the name, so a BIOS that has a name still blocks while it waits for a build.
  if (m->bios_needs_build) return 1;
  if (!lm_empty(m->bios_name)) return 0;
  return !m->bios_ok;
}

int launcher_model_bios_prepare_available(const LauncherModel* m) { return m && m->setup_mode && m->bios_prepare_job; }

// Of bios_prepare_texts, entry 0 is the title, 1 the note and 2 the button. An empty entry or a
// null model gives the built-in wording.
const char* launcher_model_bios_prepare_title(const LauncherModel* m) {
  return m && !lm_empty(m->bios_prepare_texts[0]) ? m->bios_prepare_texts[0] : "Prepare this BIOS";
}

const char* launcher_model_bios_prepare_note(const LauncherModel* m) {
  return m && !lm_empty(m->bios_prepare_texts[1])
             ? m->bios_prepare_texts[1]
             : "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on this "
               "machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.";
}

const char* launcher_model_bios_prepare_button(const LauncherModel* m) {
  return m && !lm_empty(m->bios_prepare_texts[2]) ? m->bios_prepare_texts[2] : "Prepare BIOS";
}

int launcher_model_setup_needs_bios_regen(const LauncherModel* m) {
  return m && m->setup_mode && m->bios_offered && m->settings.bios_path[0] && m->bios_needs_build;
}

int launcher_model_setup_media_confirm_only(const LauncherModel* m) {
  return m && m->setup_mode && !m->force_setup_rebuild && has_prepare_job(m);
}

// Null means either that nothing needs building or that nothing is in the way;
// launcher_model_can_start_bios_regen tells the two apart by testing the need first.
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m) {
  if (!launcher_model_setup_needs_bios_regen(m)) return nullptr;
  if (m->job_running) return "Wait for the current job to finish";
  // The separate BIOS job works without a disc, so none of the disc checks below apply to it.
  if (m->bios_prepare_job) return nullptr;
  if (!has_prepare_job(m)) return "Generate is unavailable (project/SDK not found)";
  if (!m->rom_set || !m->rom_path[0] || std::strcmp(m->rom_size_text, "--") == 0) return "Select a disc image first";
  if (m->disc_count >= 2 && !every_disc_opens(m)) return "Locate every disc of the set first";
  if (disc_profile(m) && disc_rejected(m)) return "Disc image not accepted";
  return nullptr;
}

int launcher_model_can_start_bios_regen(const LauncherModel* m) {
  return launcher_model_setup_needs_bios_regen(m) && !launcher_model_setup_bios_regen_blocker(m);
}

// Ends in one of four ways: the path is taken for good, refused with a status text, made
// provisional inside the wizard, or held as a candidate until the user confirms.
void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
  if (!m) return;
  char candidate[512];
  resolve(path, candidate);
  if (std::strcmp(candidate, m->settings.bios_path) == 0) return;
  LauncherBiosReport report{};
  int answer;
  // The check that also sees the medium is preferred over the plain one.
  if (m->verify_bios_for_media) {
    answer = m->verify_bios_for_media(m->verify_bios_user, candidate, m->rom_set ? m->rom_path : "", &report);
  } else if (m->verify_bios) {
    answer = m->verify_bios(candidate, &report);
  } else {
    take_bios(m, candidate);
    return;
  }
  // The open replacement BIOS is always taken.
  if (!candidate[0]) {
    take_bios(m, "");
    return;
  }
  if (!answer) {
    // A failed check is handled as "needs a build", not as a refusal. The report is wiped first so
    // that fields the callback had already filled in cannot count.
    report = LauncherBiosReport{};
    report.needs_build = 1;
    lm_copy(report.message, "BIOS verification failed.");
  }
  // The host fills this buffer, so it is terminated here before being read as a string.
  report.message[sizeof report.message - 1] = 0;
  if (!report.valid && !report.needs_build) {
    lm_copy(m->bios_status_text, report.message[0] ? report.message : "That file is not a usable BIOS.");
    m->bios_rejected = 1;
    return;
  }
  // This wins over valid: a report with both flags set still goes through the build.
  if (report.needs_build) {
    lm_copy(m->bios_candidate_path, candidate);
    const char* message = report.message[0] ? report.message
                                            : "This retail BIOS is not compiled into the current build. Generate & "
                                              "rebuild to add it (or Use OpenBIOS).";
    lm_copy(m->bios_status_text, message);
    if (m->setup_pending) {
      // Only the first provisional choice saves the old path. With A in use, picking B and then C
      // still reverts to A.
      if (!m->bios_revert_pending) lm_copy(m->bios_previous_path, m->settings.bios_path);
      lm_copy(m->settings.bios_path, candidate);
      m->bios_revert_pending = 1;
      launcher_model_refresh_bios_status(m);
      if (!m->bios_status_text[0]) lm_copy(m->bios_status_text, message);
    } else {
      // Outside the wizard settings.bios_path stays unchanged until the dialog is accepted.
      m->bios_confirm_open = 1;
    }
    return;
  }
  take_bios(m, candidate);
}

// Takes the path without the host's check or a confirmation, and ends any provisional choice.
void launcher_model_set_bios_path(LauncherModel* m, const char* path) {
  if (!m) return;
  char resolved[512];
  resolve(path, resolved);
  take_bios(m, resolved);
}

void lm_bios_revert_uncommitted(LauncherModel* m) {
  if (!m || !m->bios_revert_pending) return;
  char previous[512];
  // A local copy, because take_bios empties bios_previous_path on its way.
  lm_copy(previous, m->bios_previous_path);
  take_bios(m, previous);
}

// The provisional BIOS became part of a successful build: keep it.
void lm_bios_commit_pending(LauncherModel* m) {
  if (!m || !m->bios_revert_pending) return;
  clear_provisional(m);
  // settings.bios_path already holds the new BIOS, so the files now record it as the lasting
  // choice.
  lm_persist_setup_sidecars(m);
}

void launcher_model_bios_confirm_accept(LauncherModel* m) {
  if (!m || m->job_running) return;
  m->bios_confirm_open = 0;
  // Must come before the next line, which overwrites the path a revert needs.
  lm_copy(m->bios_previous_path, m->settings.bios_path);
  lm_copy(m->settings.bios_path, m->bios_candidate_path);
  m->bios_revert_pending = 1;
  launcher_model_refresh_bios_status(m);
  // Comes last because it may revert at once when no job can start, and that needs the saved path
  // and the flag.
  lm_bios_kick_generate(m);
}

void launcher_model_bios_confirm_cancel(LauncherModel* m) {
  if (!m) return;
  m->bios_confirm_open = 0;
  m->bios_candidate_path[0] = 0;
  // The wizard was closed to start the build, so cancelling brings it back.
  if (m->bios_reopen_setup) {
    m->bios_reopen_setup = 0;
    m->setup_pending = 1;
  }
  launcher_model_refresh_bios_status(m);
}

void launcher_model_bios_play_prompt(LauncherModel* m) {
  if (m) m->bios_play_prompt_open = 1;
}

void launcher_model_bios_play_cancel(LauncherModel* m) {
  if (m) m->bios_play_prompt_open = 0;
}

void launcher_model_bios_play_use_openbios(LauncherModel* m) {
  if (!m) return;
  m->bios_play_prompt_open = 0;
  launcher_model_request_bios_path(m, "");
}

void launcher_model_bios_play_generate(LauncherModel* m) {
  if (!m || m->job_running) return;
  m->bios_play_prompt_open = 0;
  lm_bios_kick_generate(m);
}

void launcher_model_setup_start_bios_regen(LauncherModel* m) {
  if (!launcher_model_can_start_bios_regen(m)) return;
  // Noted now because lm_bios_kick_generate clears setup_pending.
  if (m->setup_pending) m->bios_reopen_setup = 1;
  lm_bios_kick_generate(m);
}

// Tries the separate BIOS job, then the disc preparation once the toolchain is ready. If neither
// can start, it falls back to the wizard or to the previous BIOS.
void lm_bios_kick_generate(LauncherModel* m) {
  if (!m || m->job_running) return;
  if (!m->setup_mode) {
    lm_bios_revert_uncommitted(m);
    m->bios_reopen_setup = 0;
    return;
  }
  m->setup_pending = 0;
  m->bios_confirm_open = 0;
  m->bios_play_prompt_open = 0;
  if (m->bios_prepare_job && m->settings.bios_path[0]) {
    launcher_model_begin_bios_prepare(m);
    return;
  }
  if (m->toolchain_offered) {
    // The flag is only raised here; a later "not ready" answer does not lower it.
    if (m->toolchain_ready && m->toolchain_ready()) m->toolchain_ready_flag = 1;
    if (!m->toolchain_ready_flag) {
      if (m->bios_reopen_setup || m->force_setup_rebuild) {
        // The wizard reopens at its toolchain step with the provisional BIOS still in place, so
        // the build can be tried again from there.
        m->setup_pending = 1;
        m->toolchain_step_passed = 0;
        m->bios_reopen_setup = 0;
      } else {
        m->bios_reopen_setup = 0;
        lm_bios_revert_uncommitted(m);
      }
      return;
    }
  }
  if (m->rom_set && has_prepare_job(m)) {
    // The files name the provisional BIOS before the job starts; a later revert rewrites them
    // through take_bios.
    lm_persist_setup_sidecars(m);
    char medium[512];
    lm_copy(medium, m->rom_path);
    launcher_model_start_prepare_disc(m, medium);
    return;
  }
  lm_bios_revert_uncommitted(m);
  m->bios_reopen_setup = 0;
  m->setup_pending = 1;
  // Here the medium or the job is lacking, not the toolchain, so the wizard opens past that step.
  m->toolchain_step_passed = 1;
}

int launcher_model_can_finish_setup(const LauncherModel* m) {
  if (!m || m->job_running || !m->rom_set || !m->rom_path[0]) return 0;
  if (m->bios_offered && !m->bios_ok) return 0;
  if (m->disc_count >= 2 && !every_disc_opens(m)) return 0;
  // A forced rebuild keeps the wizard open until job_state is 1, even when all the media are in
  // order.
  if (m->force_setup_rebuild && m->job_state != 1) return 0;
  if (disc_profile(m)) {
    if (disc_rejected(m)) return 0;
    if (m->netplay_available && !m->disc_title_known) return 0;
  }
  return 1;
}

void launcher_model_finish_setup(LauncherModel* m) {
  if (!launcher_model_can_finish_setup(m)) return;
  lm_persist_setup_sidecars(m);
  m->setup_pending = 0;
  m->progress_text[0] = 0;
  m->error_text[0] = 0;
}

int launcher_model_can_launch(const LauncherModel* m) {
  if (!m || !m->rom_set || std::strcmp(m->rom_size_text, "--") == 0) return 0;
  // An enabled ROM patch with no file chosen blocks the launch.
  if (m->rom_patch_offered && m->settings.rom_patch_enabled && !m->settings.rom_patch_path[0]) return 0;
  // Disc systems go by the disc verdict. Otherwise a ROM with a fingerprint must be verified,
  // while one without only has to be playable.
  if (disc_profile(m)) {
    if (disc_rejected(m)) return 0;
  } else if (launcher_model_rom_unplayable(m) ||
             (launcher_model_rom_has_fingerprint(m) && m->rom_verdict != kRomVerdictVerified)) {
    return 0;
  }
  if (m->bios_offered && !m->bios_ok) return 0;
  return !m->job_running;
}

// Stricter than launching: a disc with verdict 2 is not refused for play but fails here, as does
// one with an unknown or empty title.
int launcher_model_netplay_disc_ok(const LauncherModel* m) {
  if (!m || !m->netplay_available) return 0;
  if (!disc_profile(m)) return 1;
  return m->rom_set && m->disc_verdict == 1 && m->disc_title_known && m->disc_title[0];
}
