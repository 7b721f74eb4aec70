// The first-run setup wizard: build tools, then the BIOS and game image, then
// (where the build offers it) generating the sources and rebuilding. The
// wizard keeps nothing of its own: every choice lives in the model, which
// also runs the long jobs; while one runs the progress modal stands in.
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/ui/common/launcher_file_browser.h"
#include "launcher/ui/common/launcher_pick.h"
#include "launcher/ui/dashboard/launcher_panels.h"
#include "launcher/ui/frame/launcher_pages.h"
#include "launcher/ui/setup/setup_wizard.h"

namespace {

// Both the visible title and the popup's id: OpenPopup and BeginPopupModal have to be given the
// same string.
constexpr const char* kWizardTitle = "First-run setup";
constexpr const char* kToolchainRepoUrl = "https://github.com/Farrowgate/calder-toolchains";
constexpr const char* kToolchainReleasesUrl = "https://github.com/Farrowgate/calder-toolchains/releases";
constexpr const char* kRedumperUrl = "https://github.com/superg/redumper";

// Chooses wording, file hints and picker texts only; which steps appear is decided by flags in the
// model. Consoles that are not recognised get the general texts of kKindOther.
enum ConsoleKind { kKindPlayStation, kKindGba, kKindSnes, kKindOther };

// Tries the needle at each position of the text. Only the text is lowered, so the needle must be
// given in lower case, and only A to Z are folded. "snes" is found in "Nintendo SNES" at offset 9;
// an empty text contains nothing.
bool contains_ci(const char* text, const char* needle) {
  const size_t n = std::strlen(needle);
  for (const char* p = text; *p; p++) {
    size_t i = 0;
    while (i < n && p[i]) {
      char a = p[i], b = needle[i];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (a != b) break;
      i++;
    }
    if (i == n) return true;
  }
  return false;
}

// The texts differ by console; the descriptor's platform name tells which.
ConsoleKind console_kind(const char* system_name) {
  // A missing platform name is not an error; the wizard then falls back to its general wording.
  if (!system_name || !*system_name) return kKindOther;
  if (contains_ci(system_name, "playstation") || contains_ci(system_name, "psx") || contains_ci(system_name, "ps1"))
    return kKindPlayStation;
  if (contains_ci(system_name, "game boy advance") || contains_ci(system_name, "gba")) return kKindGba;
  // Needs the full "super nintendo" or the short form; a name with just "Nintendo" in it ends up
  // as kKindOther.
  if (contains_ci(system_name, "super nintendo") || contains_ci(system_name, "snes")) return kKindSnes;
  return kKindOther;
}

const char* game_title(const LauncherModel* m) { return m->title[0] ? m->title : "this game"; }
const char* noun_of(const LauncherModel* m) { return m->media_noun && *m->media_noun ? m->media_noun : "ROM"; }
// Either form of the prepare job is enough for the wizard to offer its generate section.
bool has_prepare(const LauncherModel* m) { return m->prepare_job || m->prepare_job_simple; }
// A size text of "--" stands for a size that is not known. Callers take that as an image not yet
// fit to use, even when a path is set.
bool size_known(const LauncherModel* m) { return std::strcmp(m->rom_size_text, "--") != 0; }
bool disc_profile(const LauncherModel* m) { return m->profile && m->profile->disc_media; }

ImVec4 slot(const LauncherTheme& th, int s) { return launcher_theme_color(th, s); }

void gap(float h) { ImGui::Dummy(ImVec2(0.0f, h)); }

// wrap_x is a position inside the window, worked out once per frame by draw_setup_wizard_modal, so
// all paragraphs break at the same right edge. The text is printed unformatted, so percent signs
// need no care.
void wrapped(const LauncherTheme& th, int s, float wrap_x, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, slot(th, s));
  ImGui::PushTextWrapPos(wrap_x);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void colored(const LauncherTheme& th, int s, const char* text) { ImGui::TextColored(slot(th, s), "%s", text); }

// "OK" or "Needed" in front of a file row.
void row_state(const LauncherTheme& th, bool ok) {
  colored(th, ok ? kThemeSuccess : kThemeWarning, ok ? "OK" : "Needed");
  ImGui::SameLine();
}

// A path cut at its start to `width`, or the placeholder (in `none_slot`)
// when empty.
void row_path(const LauncherTheme& th, const char* path, float width, const char* none,
              int none_slot = kThemeTextMuted) {
  char shown[520];
  if (path && *path) {
    elide_left(path, width, shown, sizeof shown);
    colored(th, kThemeText, shown);
  } else {
    colored(th, none_slot, none);
  }
}

// The row buttons are framed a little larger than the footer's.
bool row_button(const char* label, ImVec2 size, bool enabled = true, const char* tip = nullptr) {
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
  const bool pressed = setup_button_with_tip(label, size, enabled, tip);
  ImGui::PopStyleVar();
  return pressed;
}

// Progress comes first and the error below it. An empty text adds no gap either, so the layout
// closes up when there is nothing to report.
void status_and_error(const LauncherModel* m, const LauncherTheme& th, float wrap_x) {
  if (m->progress_text[0]) {
    gap(8);
    wrapped(th, kThemeSuccess, wrap_x, m->progress_text);
  }
  if (m->error_text[0]) {
    gap(6);
    wrapped(th, kThemeWarning, wrap_x, m->error_text);
  }
}

void pick_toolchain_zip(LauncherModel* m) {
  PickRequest r;
  r.kind = 0;
  r.title = "Select cmake-clang-v1 toolchain zip";
  r.patterns = {"*.zip"};
  r.filter_label = "Toolchain zip archives";
  // Browsing starts from the zip chosen before, if there is one.
  if (m->toolchain_zip_path[0]) r.initial_path = m->toolchain_zip_path;
  r.embedded = true;
  // Runs after this function has returned, so it captures the model pointer by value and the model
  // must outlive the pick. A null path leaves the earlier choice and any error as they were; a
  // real one replaces the choice and clears the error.
  r.on_pick = [m](const char* path) {
    if (!path) return;
    std::snprintf(m->toolchain_zip_path, sizeof m->toolchain_zip_path, "%s", path);
    m->error_text[0] = 0;
  };
  ui_pick(m, std::move(r));
}

// One step serves two cases: a first install, and an update offered over a toolchain that already
// works. Both end in the same model call, and only the update can be skipped. If that call starts
// a job, draw_setup_wizard_modal notices it after this returns and swaps in the progress modal.
void draw_toolchain_step(LauncherModel* m, const LauncherTheme& th, float wrap_x) {
  // An update is offered only over a ready toolchain, and no longer once it has been skipped.
  // Without a ready toolchain the step is a plain install, with no way to skip it.
  const bool offer = m->toolchain_ready_flag && m->toolchain_update_flag && !m->toolchain_update_skipped;
  colored(th, kThemeAccent, offer ? "Toolchain update" : "Build tools");
  char text[512];
  std::snprintf(text, sizeof text,
                offer ? "%s found a newer portable cmake/clang pack. Update now (recommended), keep your current install "
                        "for this session, or install from an offline zip."
                      : "%s builds game sources on your machine. Install the portable cmake/clang pack "
                        "(cmake-clang-v1), or provide a matching zip for offline setup.",
                game_title(m));
  wrapped(th, kThemeTextMuted, wrap_x, text);
  gap(12);
  ImGui::TextUnformatted("1. Portable toolchain");
  wrapped(th, kThemeTextMuted, wrap_x,
          "Automatic download pulls the latest cmake-clang-v1 release and caches it for reuse across titles (no "
          "per-game version pin). Uncheck to browse a local zip instead (for offline machines, grab a release asset "
          "from the repo below).");
  // Shown as soon as either version is known, with a dash for the other: an installed "v1" and no
  // known latest read "Installed: v1   Latest: —".
  if (offer || m->toolchain_current[0] || m->toolchain_latest[0]) {
    gap(4);
    char versions[160];
    std::snprintf(versions, sizeof versions, "Installed: %s   Latest: %s",
                  m->toolchain_current[0] ? m->toolchain_current : "—",
                  m->toolchain_latest[0] ? m->toolchain_latest : "—");
    colored(th, offer ? kThemeWarning : kThemeSuccess, versions);
  }
  gap(4);
  colored(th, kThemeTextMuted, "Source / manual download:");
  ImGui::SameLine();
  setup_url_link("Farrowgate/calder-toolchains", kToolchainRepoUrl);
  gap(6);
  bool automatic = m->toolchain_auto_download != 0;
  if (ImGui::Checkbox(offer ? "Download toolchain update##tc" : "Download latest portable toolchain##tc", &automatic)) {
    m->toolchain_auto_download = automatic ? 1 : 0;
    // Ticking the box drops an error left from an earlier try; unticking it keeps the error on
    // show.
    if (automatic) m->error_text[0] = 0;
  }
  if (!m->toolchain_auto_download) {
    gap(8);
    ImGui::TextUnformatted("Toolchain zip");
    wrapped(th, kThemeTextMuted, wrap_x, "Select a cmake-clang-v1-*.zip from Farrowgate/calder-toolchains releases.");
    setup_url_link("Open calder-toolchains releases", kToolchainReleasesUrl);
    gap(4);
    row_state(th, m->toolchain_zip_path[0] != 0);
    row_path(th, m->toolchain_zip_path, 320.0f, "(none selected)");
    ImGui::SameLine();
    if (row_button("Browse zip…##tc", ImVec2(128, 32))) pick_toolchain_zip(m);
  }
  status_and_error(m, th, wrap_x);
  gap(14);

  // Asked after the checkbox and the zip row have been drawn, so a change made in this frame
  // already counts for the button.
  const bool can = launcher_model_can_advance_toolchain(m);
  if (setup_button_with_tip(offer ? "Update##tc_next" : "Next##tc_next", ImVec2(140, 34), can,
                               can ? nullptr : "Enable automatic download or select a toolchain zip"))
    launcher_model_start_ensure_toolchain(m);
  if (offer) {
    ImGui::SameLine();
    if (setup_button_with_tip("Skip for now##tc_skip", ImVec2(140, 34), true,
                                 "Keep the installed toolchain for this session."))
      launcher_model_skip_toolchain_update(m);
  }
  ImGui::SameLine();
  // Only records the wish to quit; the wizard goes on drawing this frame as usual.
  if (ImGui::Button("Quit", ImVec2(100, 34))) m->action = kLauncherActionQuit;
}

// Picks one heading and body in order of urgency. A BIOS that needs a rebuild comes before
// everything else, then the confirmation of a build that is already generated, then plain setup. A
// build that is both confirm_only and regen therefore shows the BIOS text.
void media_header(const LauncherModel* m, const LauncherTheme& th, float wrap_x, ConsoleKind kind, bool confirm_only,
                  bool regen) {
  const char* title = game_title(m);
  const char* noun = noun_of(m);
  const bool bios = m->bios_offered != 0;
  char heading[160];
  char body[640];
  // When the model can prepare this BIOS by itself, its own title and note replace the rebuild
  // text, which would ask for a disc image.
  if (regen && launcher_model_bios_prepare_available(m)) {
    std::snprintf(heading, sizeof heading, "%s", launcher_model_bios_prepare_title(m));
    std::snprintf(body, sizeof body, "%s", launcher_model_bios_prepare_note(m));
  } else if (regen) {
    std::snprintf(heading, sizeof heading, "Rebuild required for this BIOS");
    std::snprintf(body, sizeof body,
                  "%s was built against a different BIOS. Keep your selection below and choose Generate & rebuild to "
                  "compile this one in (you need a disc image for that), or switch back to OpenBIOS to play now.",
                  title);
  } else if (confirm_only) {
    // The noun fills both forms: with "ROM" the heading reads "Confirm BIOS and ROM" or just
    // "Confirm ROM".
    std::snprintf(heading, sizeof heading, bios ? "Confirm BIOS and %s" : "Confirm %s", noun);
    if (bios && kind == kKindPlayStation)
      std::snprintf(body, sizeof body,
                    "This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a Redump-style "
                    ".cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS picks were cleared from "
                    "settings.",
                    title);
    else if (bios)
      std::snprintf(body, sizeof body,
                    "This build is already ready. Confirm a BIOS image and a playable %s below — previous picks were "
                    "cleared from settings.",
                    noun);
    else
      std::snprintf(body, sizeof body,
                    "This build is already ready. Confirm a playable %s below — the previous pick was cleared from "
                    "settings.",
                    noun);
  } else {
    std::snprintf(heading, sizeof heading, "Setup required");
    // Tested before the BIOS cases, so the Super Nintendo text speaks of one file only, even if
    // the model offers a BIOS row.
    if (kind == kKindSnes)
      std::snprintf(body, sizeof body,
                    "%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must legally "
                    "own this dump).",
                    title, noun);
    else if (bios && kind == kKindGba)
      std::snprintf(body, sizeof body,
                    "%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both below "
                    "(you must legally own these dumps).",
                    title, noun);
    else if (bios && kind == kKindPlayStation)
      std::snprintf(body, sizeof body, "%s needs a %s to launch. You must legally own the dumps.", title, noun);
    else if (bios)
      std::snprintf(body, sizeof body,
                    "%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must legally "
                    "own these dumps).",
                    title, noun);
    else
      std::snprintf(body, sizeof body,
                    "%s needs a playable %s before you can launch. Pick your file below (you must legally own this "
                    "dump).",
                    title, noun);
  }
  colored(th, kThemeAccent, heading);
  wrapped(th, kThemeTextMuted, wrap_x, body);
  gap(10);
}

// Shows the BIOS state the model holds and passes new choices back to it; nothing is checked here.
// PlayStation is the one kind that can go without a dump, because OpenBIOS takes its place, so
// only it gets the second button and the "(optional)" heading.
void bios_section(LauncherModel* m, const LauncherTheme& th, float wrap_x, ConsoleKind kind) {
  const bool psx = kind == kKindPlayStation;
  const bool gba = kind == kKindGba;
  ImGui::TextUnformatted(gba ? "1. GBA BIOS (required)" : psx ? "1. PlayStation BIOS (optional)" : "1. BIOS");
  wrapped(th, kThemeTextMuted, wrap_x,
          gba ? "Browse for your gba_bios.bin dump (16 KB, SHA-1 300c20df… — dumped from a Game Boy Advance). Setup "
                "packages do not ship a redistributable GBA BIOS."
          : psx ? "Optional — OpenBIOS is used unless you browse for a retail dump (exactly 512 KB)."
                : "Browse for a BIOS image required by this console.");
  row_state(th, m->bios_ok != 0);
  // On PlayStation an unset path is a valid choice, so the row names OpenBIOS where other consoles
  // show "(none selected)".
  row_path(th, m->settings.bios_path, 300.0f, psx ? "OpenBIOS" : "(none selected)");
  ImGui::SameLine();
  if (row_button("Browse BIOS##setup", ImVec2(120, 32)))
    request_bios_picker(m,
                        gba   ? "Select GBA BIOS (gba_bios.bin)"
                        : psx ? "Select PlayStation BIOS (SCPH1001.BIN)"
                              : "Select BIOS file",
                        true);
  if (psx) {
    ImGui::SameLine();
    // With no path set OpenBIOS is already in use, so the button is greyed out and its tip says
    // why.
    const bool set = m->settings.bios_path[0] != 0;
    if (row_button("Use OpenBIOS##setup", ImVec2(128, 32), set,
                   set ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected."))
      launcher_model_request_bios_path(m, "");
  }
  // The status text turns to the warning colour if either flag is set; otherwise it is only
  // information.
  if (m->bios_status_text[0])
    wrapped(th, m->bios_flag2 || m->bios_needs_build ? kThemeWarning : kThemeTextMuted, wrap_x, m->bios_status_text);
  gap(12);
}

// The last extension of `path` (from its last "."), or "".
const char* last_extension(const char* path) {
  // The result points into the given path and lives no longer than it does. "game.track1.bin"
  // gives ".bin", since the search runs from the end.
  const char* dot = std::strrchr(path, '.');
  return dot ? dot : "";
}

// The image row: heading, format hint, state and path, the browse button and, for disc profiles,
// the verdict. It takes number 2 when bios_section has used 1, and 1 otherwise.
void media_section(LauncherModel* m, const LauncherTheme& th, float wrap_x, ConsoleKind kind) {
  const char* number = m->bios_offered ? "2" : "1";
  const char* noun = noun_of(m);
  const bool psx = kind == kKindPlayStation;
  // With more than one disc the disc frame takes over the whole section, so the hint, the single
  // browse button and the track image warning below are all skipped.
  const int discs = launcher_model_disc_count(m);
  char line[160];
  if (discs > 1) {
    std::snprintf(line, sizeof line, "%s. Disc images (%d)", number, discs);
    ImGui::TextUnformatted(line);
    draw_setup_disc_frame(m, th);
    return;
  }
  std::snprintf(line, sizeof line, "%s. %s image", number, noun);
  ImGui::TextUnformatted(line);
  if (psx) {
    wrapped(th, kThemeTextMuted, wrap_x,
            "NOTE: Orrery games require a .cue + .bin dump of the disc, a .chd compressed dump, or an official "
            "re-release image (.car, as sold with a digital store's classics edition). Note the number of tracks "
            "required by this project; multitrack discs are often Redump-formatted dumps. You can make such a dump "
            "from your own disc with redumper (https://github.com/superg/redumper). You cannot convert a single-track "
            ".bin or .iso to multitrack.");
    setup_url_link("Open redumper", kRedumperUrl);
  } else {
    wrapped(th, kThemeTextMuted, wrap_x,
            kind == kKindSnes ? "Select your Super Nintendo ROM (.sfc / .smc)."
            : kind == kKindGba ? "Select your verified Game Boy Advance ROM (.gba)."
                               : "Select your game ROM file.");
  }

  // Two gates: an image must be set with a known size, and for disc profiles the verdict must also
  // be neither 0 nor 3. A disc of known size with verdict 3 therefore still reads "Needed".
  bool ok = m->rom_set && size_known(m);
  if (ok && disc_profile(m)) ok = m->disc_verdict != 0 && m->disc_verdict != 3;
  row_state(th, ok);
  // The path is passed on only while rom_set holds, so text left in rom_path is never shown as a
  // current choice.
  row_path(th, m->rom_set ? m->rom_path : "", 360.0f, "(none selected)", kThemeText);
  ImGui::SameLine();
  char label[48];
  // The "##setup" part is not displayed but belongs to the button's id; with the noun "ROM" the
  // user sees "Browse ROM".
  std::snprintf(label, sizeof label, "Browse %s##setup", noun);
  if (row_button(label, ImVec2(128, 32))) {
    char title[96];
    std::snprintf(title, sizeof title, psx ? "Select %s (.cue/.bin/.car/.chd)" : "Select %s", noun);
    // The model's own patterns win over those of the profile, and each list brings its own label
    // so that the two cannot be mixed. With neither, the picker gets null and 0.
    const char* const* patterns = nullptr;
    int count = 0;
    const char* filter = nullptr;
    if (m->rom_patterns && m->rom_pattern_count > 0) {
      patterns = m->rom_patterns;
      count = m->rom_pattern_count;
      filter = m->rom_pattern_label;
    } else if (m->profile && m->profile->rom_patterns && m->profile->rom_pattern_count > 0) {
      patterns = m->profile->rom_patterns;
      count = m->profile->rom_pattern_count;
      filter = m->profile->rom_pattern_label;
    }
    request_rom_picker(m, title, patterns, count, filter, true);
  }
  if (disc_profile(m)) draw_verdict_block(m, th, ImGui::GetContentRegionAvail().x);
  if (psx && m->rom_set) {
    const char* ext = last_extension(m->rom_path);
    // Only advice: a .bin or .img stays selected. One track file does not tell where the other
    // tracks are, while the .cue lists them.
    if (lps_streq_ci(ext, ".bin") || lps_streq_ci(ext, ".img")) {
      char warning[256];
      std::snprintf(warning, sizeof warning,
                    "You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack discs are "
                    "handled correctly.",
                    ext);
      wrapped(th, kThemeWarning, wrap_x, warning);
    }
  }
}

// Offers the prepare job in one of two ways. If prepare_generate_offered is set, the button works
// on the image already selected above; otherwise it opens a pick of its own and starts the job on
// whatever comes back. Title, help and label can each be replaced by the model, and the defaults
// depend on the console.
void generate_section(LauncherModel* m, const LauncherTheme& th, float wrap_x, ConsoleKind kind) {
  const bool psx = kind == kKindPlayStation;
  // Follows the numbering of media_section: 3 when a BIOS row came first, 2 without one.
  const char* number = m->bios_offered ? "3" : "2";
  gap(12);
  char title[128];
  if (m->setup_step_label && *m->setup_step_label)
    std::snprintf(title, sizeof title, "%s. %s", number, m->setup_step_label);
  else
    std::snprintf(title, sizeof title, psx ? "%s. Generate from disc" : "%s. Convert raw dump (optional)", number);
  ImGui::TextUnformatted(title);
  const char* help = m->rebuild_action_help && *m->rebuild_action_help ? m->rebuild_action_help
                     : psx ? "Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) with "
                             "the local SDK, then verifies digests against the game identity. Always point Generate at "
                             "the .cue when one exists."
                           : "If your disc image is a raw dump that this game cannot boot directly, convert it here. "
                             "Output is written next to the game.";
  wrapped(th, kThemeTextMuted, wrap_x, help);
  // The model's label wins. After it comes "Generate & rebuild…", used only if a rebuild is to
  // follow and a rebuild job exists, so the button does not promise a step that cannot run.
  const char* label = m->rebuild_action_label && *m->rebuild_action_label ? m->rebuild_action_label
                      : m->rebuild_after_prepare && m->rebuild_job       ? "Generate & rebuild…"
                      : psx                                              ? "Prepare disc…"
                                                                         : "Convert raw dump…";
  if (m->prepare_generate_offered) {
    // Asks for a set path and a known size but, unlike the row state in media_section, not for a
    // good disc verdict. The button can be active while the row still reads "Needed".
    const bool enabled = m->rom_set && m->rom_path[0] && size_known(m);
    char tip[96];
    std::snprintf(tip, sizeof tip, "Select a verified %s first", noun_of(m));
    if (setup_button_with_tip(label, ImVec2(240, 32), enabled, enabled ? nullptr : tip)) {
      // The job gets a copy rather than rom_path itself, so its argument stays the same even if
      // the call rewrites the model's path.
      char path[512];
      std::snprintf(path, sizeof path, "%s", m->rom_path);
      launcher_model_start_prepare_disc(m, path);
    }
    return;
  }
  // This button needs no image selected beforehand, so it is never greyed out.
  if (ImGui::Button(label, ImVec2(240, 32))) {
    PickRequest r;
    r.kind = 0;
    if (psx) {
      r.title = "Select disc (.cue/.bin/.car)";
      r.patterns = {"*.cue", "*.bin", "*.car"};
      r.filter_label = "PlayStation disc (.cue/.bin/.car)";
    } else {
      r.title = "Select raw disc dump to convert";
      r.patterns = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
      r.filter_label = "Disc dump";
    }
    r.embedded = true;
    // A cancelled pick gives null and starts nothing. The model's selected image is not touched
    // here; only the job learns the path.
    r.on_pick = [m](const char* path) {
      if (path) launcher_model_start_prepare_disc(m, path);
    };
    ui_pick(m, std::move(r));
  }
}

// The first reason the confirm button is disabled, or null.
const char* confirm_blocker(const LauncherModel* m, bool regen, char* buf, size_t size) {
  // The checks run from the most basic to the most specific, and the first that fails gives the
  // tip. Only this message is written into buf; the rest are literals. The result may therefore
  // point into buf and must not outlive it.
  if (!m->rom_set || !m->rom_path[0]) {
    std::snprintf(buf, size, "Select a %s first", noun_of(m));
    return buf;
  }
  if (m->job_running) return "Wait for the current job to finish";
  if (m->bios_offered) {
    if (regen)
      return launcher_model_bios_prepare_available(m) ? "Prepare this BIOS first, or switch to OpenBIOS"
                                                      : "Generate & rebuild with this BIOS first, or switch to OpenBIOS";
    if (!m->bios_ok) return "BIOS check required";
  }
  // Applies only to disc games with netplay, and only while the disc's title is still unknown.
  if (m->netplay_available && disc_profile(m) && !m->disc_title_known) return "Disc mount / track layout not accepted";
  // Null does not mean the button is enabled: launcher_model_can_finish_setup decides that on its
  // own. If it refuses for a reason not covered here, the button is greyed out without a tip.
  return nullptr;
}

// Draws Back and Quit around one of three middles: buttons for a BIOS that needs a rebuild,
// nothing but an automatic finish for a forced setup, or the confirm button. If generate_section
// is already on screen, a needed rebuild uses its button instead, and the footer takes one of the
// other two forms.
void media_footer(LauncherModel* m, bool confirm_only, bool regen, bool generate_shown) {
  if (m->toolchain_offered) {
    if (ImGui::Button("Back", ImVec2(100, 34))) {
      // Clearing toolchain_step_passed makes draw_setup_wizard_modal choose the toolchain step
      // again, and clearing the skip brings back an update offer turned down earlier. The texts
      // are emptied because both steps show the same two fields.
      m->toolchain_step_passed = 0;
      m->toolchain_update_skipped = 0;
      m->error_text[0] = 0;
      m->progress_text[0] = 0;
    }
    ImGui::SameLine();
  }
  if (regen && !generate_shown) {
    // One pointer does both jobs: null enables the button, anything else disables it and becomes
    // its tip.
    const char* blocker = launcher_model_setup_bios_regen_blocker(m);
    const char* label =
        launcher_model_bios_prepare_available(m) ? launcher_model_bios_prepare_button(m) : "Generate & rebuild";
    if (setup_button_with_tip(label, ImVec2(220, 34), blocker == nullptr, blocker))
      launcher_model_setup_start_bios_regen(m);
    ImGui::SameLine();
    if (setup_button_with_tip("Use OpenBIOS", ImVec2(130, 34), true, "Play now with the bundled OpenBIOS (no rebuild)."))
      launcher_model_request_bios_path(m, "");
    ImGui::SameLine();
  } else if (m->force_setup) {
    // A forced setup ends by itself once it can, unless a relaunch is coming.
    if (launcher_model_can_finish_setup(m) && m->action != kLauncherActionRelaunch) {
      // The model has to be settled before the popup closes. If setup were still pending,
      // draw_setup_wizard_modal would open the popup again on the next frame.
      launcher_model_finish_setup(m);
      ImGui::CloseCurrentPopup();
    }
  } else {
    char label[64];
    if (confirm_only)
      std::snprintf(label, sizeof label, m->bios_offered ? "Confirm BIOS and %s" : "Confirm %s", noun_of(m));
    else
      std::snprintf(label, sizeof label, "Continue to launcher");
    const bool can = launcher_model_can_finish_setup(m) != 0;
    // Declared outside the call because confirm_blocker may return a pointer into it, which the
    // button reads for its tooltip.
    char buf[96];
    if (setup_button_with_tip(label, ImVec2(220, 34), can, can ? nullptr : confirm_blocker(m, regen, buf, sizeof buf))) {
      launcher_model_finish_setup(m);
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
  }
  if (ImGui::Button("Quit", ImVec2(100, 34))) m->action = kLauncherActionQuit;
}

// Works out the console and the three flags once and hands them to each section, so header,
// sections and footer agree within a frame even if a button changes the model on the way.
void draw_media_step(LauncherModel* m, const LauncherTheme& th, float wrap_x) {
  const ConsoleKind kind = console_kind(m->system_name);
  const bool confirm_only = launcher_model_setup_media_confirm_only(m) != 0;
  const bool regen = launcher_model_setup_needs_bios_regen(m) != 0;
  // A build that only needs its files confirmed is already generated, so the section stays out
  // even when a prepare job exists.
  const bool generate_shown = !confirm_only && has_prepare(m);
  media_header(m, th, wrap_x, kind, confirm_only, regen);
  if (m->bios_offered) bios_section(m, th, wrap_x, kind);
  media_section(m, th, wrap_x, kind);
  if (generate_shown) {
    generate_section(m, th, wrap_x, kind);
    // The generate button has just started a job. Stopping here keeps the footer from finishing
    // the setup while it runs; draw_setup_wizard_modal then brings up the progress modal.
    if (m->job_running) return;
  }
  status_and_error(m, th, wrap_x);
  gap(14);
  media_footer(m, confirm_only, regen, generate_shown);
}

}  // namespace

// A greyed-out button can still explain itself: the hover test allows disabled items and reads the
// button just drawn, so no other widget may come between the two. A null or empty tip shows
// nothing.
bool setup_button_with_tip(const char* label, ImVec2 size, bool enabled, const char* tip) {
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(label, size);
  ImGui::EndDisabled();
  if (tip && *tip && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tip);
  return pressed && enabled;
}

// The tooltip shows the full address, so the user can see where the link leads before clicking.
void setup_url_link(const char* label, const char* url) {
  ImGui::TextLinkOpenURL(label, url);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", url);
}

// Called once per frame. It polls the running job, leaves if there is nothing to show, gives way
// to the progress modal while a job runs, and otherwise draws the file browser or the current step
// in a centred popup. The order matters, since the poll can change the flags tested after it.
void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme& th) {
  // A job that ends here and leaves the wizard shut draws nothing more this
  // frame (no glimpse of the wizard); ImGui drops popups no longer drawn.
  if (m && m->setup_mode) launcher_model_poll_prepare_disc(m);
  // A running job keeps this going even when setup is no longer pending, so its progress stays
  // visible to the end.
  if (!m || !m->setup_mode || !(m->setup_pending || m->job_running)) return;
  if (m->job_running) {
    draw_setup_progress_modal(m, th);
    return;
  }
  // Opened every frame while the wizard is marked open, so neither Escape
  // nor a click outside dismisses it.
  ImGui::OpenPopup(kWizardTitle);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // Read before the window is sized, so width and contents match within a frame. A pick opened by
  // a button further down shows up here on the next frame, in the wider 720 pixel window.
  const bool hosts_browser = g_picker.open && g_picker.embedded;
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // A height of 0 lets the window fit its contents, while the constraint below stops it at 92
  // percent of the viewport: 920 pixels on a screen 1000 high.
  ImGui::SetNextWindowSize(ImVec2(hosts_browser ? 720.0f : 640.0f, 0.0f), ImGuiCond_Always);
  ImGui::SetNextWindowSizeConstraints(ImVec2(520.0f, 0.0f), ImVec2(FLT_MAX, vp->Size.y * 0.92f));
  // After a false return EndPopup must not be called, so this leaves at once; each later way out
  // calls it exactly once.
  if (!ImGui::BeginPopupModal(kWizardTitle, nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize))
    return;
  // The cursor's x plus the width left gives the right edge in window coordinates: 8 and 624 give
  // 632. It is taken before anything is drawn, while the cursor is still at the left margin.
  const float wrap_x = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  // The browser is drawn inside the wizard's own popup, because an open modal blocks input to the
  // windows behind it. The steps are left out until the pick is over.
  if (hosts_browser) {
    draw_builtin_rom_picker_contents(m, th, false);
    ImGui::EndPopup();
    return;
  }
  // The toolchain step comes first where it is offered, and stays until the model marks it as
  // passed. Builds that do not offer it go straight to the media step.
  if (m->toolchain_offered && m->toolchain_step_passed == 0)
    draw_toolchain_step(m, th, wrap_x);
  else
    draw_media_step(m, th, wrap_x);
  if (m->job_running) {
    // A button started a job: the progress modal takes over at once.
    ImGui::CloseCurrentPopup();
    // The wizard's popup must be ended before the progress modal is drawn, or the second would be
    // nested inside the first.
    ImGui::EndPopup();
    draw_setup_progress_modal(m, th);
    return;
  }
  ImGui::EndPopup();
}
