// The first-run setup wizard, its progress modal and the disc-set rows,
// drawn headless against models built from descriptors.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "launcher/launcher_game.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/common/launcher_file_browser.h"
#include "launcher/ui/common/launcher_pick.h"
#include "launcher/ui/frame/launcher_pages.h"
#include "launcher/ui/imgui_headless.h"
#include "launcher/ui/setup/setup_wizard.h"
#include "support/test_support.h"

using tessera_test::TempDir;
using tessera_test::write_text;

namespace {

// Runs the setup wizard, its progress modal and the disc-set rows without a display and checks
// their text, popups and effect on the launcher model. Three fixtures share the work: Wizard
// builds a model from a game descriptor, while Progress and Discs fill in a model by hand. Tests
// draw frames, search them for text, locate items by sweeping the pointer and then click or hover
// there. The file picker and the blocking job's flags are globals, so the fixtures that use them
// reset them.
constexpr const char* kWizard = "First-run setup";
// Both names serve as popup ids and as window names in lookups, so they have to match the strings
// the drawing code uses exactly.
constexpr const char* kProgress = "Setup progress";

// A prepare job the test lets finish: it waits for `release`, then fails
// with "boom".
std::atomic<int> g_job_calls{0};
// The test sets this while the job is polling it on another thread, hence the atomic. If the job
// ran on the drawing thread, the click that starts it would never return.
std::atomic<bool> g_job_release{false};
int blocking_job(const char*, char*, int, char* error, int error_size, prep_progress_cb, void*) {
  g_job_calls++;
  while (!g_job_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::snprintf(error, static_cast<size_t>(error_size), "boom");
  return 0;
}
// Gives a descriptor a callback without any work or error text behind it; what the tests look at
// is how the wizard changes when a job is available.
int quick_job(const char*, char*, int, char*, int, prep_progress_cb, void*) { return 0; }
// Zero reports the toolchain as not ready, which is what makes the build tools step appear.
int toolchain_missing() { return 0; }

// Field order matters here. Members are destroyed in reverse, so the model goes before the
// descriptor whose address init passed to it, and the temporary folder with the ROM goes last.
struct Wizard {
  TempDir dir;
  RecompLauncherCGame game{};
  std::unique_ptr<LauncherModel> m{new LauncherModel()};
  LauncherTheme th = test_theme();
  HeadlessImGui ui{1100.0f, 900.0f};
  std::string rom;

  Wizard() {
    game.title = "Kestrelix";
    game.system_name = "SUPER NINTENDO";
    game.setup_mode = 1;
    game.keep_rom_sidecar = 1;  // no "rom.cfg" beside the test
    rom = dir.file("game.sfc");
    write_text(rom, "kestrelix rom bytes");
    // The picker and the job flags are shared by all tests in the process, so values left by an
    // earlier one are wiped before anything is drawn.
    g_picker = BuiltinPickerState{};
    g_job_release = false;
    g_job_calls = 0;
  }
  ~Wizard() {
    // The release must come before the join. A test that stops at a fatal assertion can leave
    // blocking_job waiting, and joining it first would hang forever.
    g_job_release = true;
    launcher_model_join_job(m.get());
    g_picker = BuiltinPickerState{};
  }
  // Called by the test and not by the constructor, so that descriptor fields can be changed first.
  // Values set directly on the model, such as setup_pending, have to follow it.
  void init(const char* rom_path) { launcher_model_init(m.get(), nullptr, &game, rom_path); }
  bool wizard_is_open = false, progress_is_open = false;
  void draw() {
    draw_setup_wizard_modal(m.get(), th);
    // IsPopupOpen hashes the name against the current window, so it is asked inside the frame,
    // right after drawing. The results are kept in fields for checks made between frames, and they
    // are only as fresh as the last draw.
    wizard_is_open = ImGui::IsPopupOpen(kWizard);
    progress_is_open = ImGui::IsPopupOpen(kProgress);
  }
  void frames(int n) {
    for (int i = 0; i < n; i++) ui.frame([&] { draw(); });
  }
  // Every text and label one frame draws, one per line.
  std::string text() {
    return ui.frame_text([&] { draw(); });
  }
  // A point over the item `label` of `window`, found by sweeping the pointer.
  ImVec2 find(const char* window, const char* label) {
    // Two frames give the modal time to open and take its size before its rectangle is used as the
    // sweep area.
    frames(2);
    ImGuiWindow* w = ImGui::FindWindowByName(window);
    EXPECT_NE(w, nullptr) << window;
    if (!w) return ImVec2(-1, -1);
    const ImGuiID id = id_in(window, {label});
    // The step is 9 pixels, so an item narrower or lower than that can be missed.
    auto found = ui.sweep(ImRect(w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y)), 9.0f, [&] { draw(); });
    EXPECT_TRUE(found.count(id)) << label;
    // A missing item has already failed the expectation above; the point outside the window lets
    // the test carry on without hitting another control.
    return found.count(id) ? found[id] : ImVec2(-1, -1);
  }
  void click(ImVec2 at) { ui.click(at, [&] { draw(); }); }
  // The text drawn with the pointer resting on `at` (tooltips included).
  std::string text_hovering(ImVec2 at) {
    // The event is only queued here. The frame that follows moves the pointer onto the item, and
    // the frame drawn by text() then shows the tooltip.
    ImGui::GetIO().AddMousePosEvent(at.x, at.y);
    frames(1);
    return text();
  }
  bool wizard_open() const { return wizard_is_open; }
};

bool has(const std::string& haystack, const char* needle) { return haystack.find(needle) != std::string::npos; }

}  // namespace

TEST(setup_wizard, shows_only_in_setup_mode_while_open_or_busy) {
  {
    Wizard w;
    w.game.setup_mode = 0;
    w.init(nullptr);
    w.m->setup_pending = 1;  // whatever the flag says, outside setup mode nothing is drawn
    EXPECT_EQ(w.text(), "");
    EXPECT_FALSE(w.wizard_open());
  }
  Wizard s;
  // The path is passed as chosen ROM, and the constructor has written that file, so nothing is
  // left for the wizard to ask.
  s.init(s.rom.c_str());  // a readable ROM and nothing else needed: the wizard stays shut
  EXPECT_FALSE(s.m->setup_pending);
  EXPECT_EQ(s.text(), "");
  s.m->setup_pending = 1;
  EXPECT_TRUE(has(s.text(), "Setup required"));
  EXPECT_TRUE(s.wizard_open());
}

TEST(setup_wizard, snes_ready_build_asks_only_to_confirm_the_rom) {
  Wizard w;
  w.game.prepare_job = quick_job;  // the build is generated: confirm only
  w.init(w.rom.c_str());
  // Init leaves the wizard shut for a readable ROM, so the flag is set by hand to see the
  // confirm-only layout.
  w.m->setup_pending = 1;
  const std::string t = w.text();
  EXPECT_TRUE(has(t, "Confirm ROM\n")) << t;
  EXPECT_TRUE(has(t, "This build is already ready. Confirm a playable ROM below — the previous pick was cleared from "
                     "settings."));
  EXPECT_TRUE(has(t, "1. ROM image"));
  EXPECT_TRUE(has(t, "Select your Super Nintendo ROM (.sfc / .smc)."));
  EXPECT_TRUE(has(t, "OK"));
  EXPECT_FALSE(has(t, "Generate"));
  EXPECT_FALSE(has(t, "BIOS"));

  // Confirming finishes the setup and closes the wizard.
  w.click(w.find(kWizard, "Confirm ROM"));
  EXPECT_FALSE(w.m->setup_pending);
  // The click changes the model, but wizard_is_open is only refreshed by drawing, so another frame
  // comes before the check.
  w.frames(1);
  EXPECT_FALSE(w.wizard_open());
}

TEST(setup_wizard, header_and_sections_follow_console_and_descriptor) {
  // All three expect entries must be filled in, because the loop passes each one to a string
  // search and an omitted one would be a null pointer.
  struct Case {
    const char* system;
    const char* title;
    const char* noun;
    int bios;
    const char* expect[3];
  };
  // Columns are system, title, noun, BIOS offer and the expected texts. An offered BIOS takes
  // section 1 and moves the ROM to section 2. The noun is inserted as it stands, so "disc image"
  // gives the heading "2. disc image image".
  const Case cases[] = {
      {"SUPER NINTENDO", "Kestrelix", nullptr, 0,
       {"Setup required", "Kestrelix needs a playable Super Nintendo ROM before you can launch.", "1. ROM image"}},
      // Missing title, noun and system name: the generic texts.
      {"", "", "", 0,
       {"this game needs a playable ROM before you can launch.", "Select your game ROM file.", "1. ROM image"}},
      {"Sony PlayStation", "Orbit", "disc image", 1,
       {"Orbit needs a disc image to launch. You must legally own the dumps.", "1. PlayStation BIOS (optional)",
        "2. disc image image"}},
      {"Game Boy Advance", "Pocket", nullptr, 1,
       {"Pocket needs a Game Boy Advance BIOS dump and a playable ROM before you can launch.",
        "1. GBA BIOS (required)", "Select your verified Game Boy Advance ROM (.gba)."}},
      {"Arcade", "Cab", nullptr, 1,
       {"Cab needs a BIOS image and a playable ROM before you can launch.", "Browse for a BIOS image required by this "
        "console.", "(none selected)"}},
  };
  for (const Case& c : cases) {
    Wizard w;
    w.game.system_name = c.system;
    w.game.title = c.title;
    w.game.media_noun = c.noun;
    w.game.bios_offered = c.bios;
    w.init(nullptr);
    // Keeps the wizard open whatever init decided for the console in question.
    w.m->setup_pending = 1;
    const std::string t = w.text();
    for (const char* e : c.expect) EXPECT_TRUE(has(t, e)) << c.system << ": " << e << "\n" << t;
  }
}

TEST(setup_wizard, playstation_track_images_are_called_out) {
  // The upper-case extension checks that track images are recognised regardless of case; the .cue
  // is the counterexample that must not raise the note.
  for (const char* name : {"game.BIN", "game.img", "game.cue"}) {
    Wizard w;
    w.game.system_name = "PlayStation";
    w.game.bios_offered = 1;
    const std::string path = w.dir.file(name);
    write_text(path, "disc");
    w.init(path.c_str());
    w.m->setup_pending = 1;
    const std::string t = w.text();
    const bool track = std::strcmp(name, "game.cue") != 0;
    EXPECT_EQ(has(t, "You picked a track image ("), track) << name << "\n" << t;
    if (track) {
      // strrchr returns the extension as spelled in the name, so ".BIN" is searched for in the
      // first case and ".img" in the second.
      EXPECT_TRUE(has(t, std::strrchr(name, '.'))) << name;
    }
    // No BIOS chosen: OpenBIOS, and switching to it has nothing to do.
    EXPECT_TRUE(has(t, "OpenBIOS")) << name;
    // ImGui shows only the part before "##" but hashes the whole label, so the suffix is needed to
    // find the button. The rebuild layout uses the same visible text without a suffix.
    const ImVec2 use = w.find(kWizard, "Use OpenBIOS##setup");
    EXPECT_TRUE(has(w.text_hovering(use), "OpenBIOS is already selected.")) << name;
  }
}

TEST(setup_wizard, a_bios_outside_the_build_offers_rebuild_or_openbios) {
  Wizard w;
  w.game.bios_offered = 1;
  w.init(w.rom.c_str());
  // Any existing file will do as the BIOS here, so the ROM is reused. The path and the flag are
  // set after init, which would otherwise run over a model that already held them.
  std::snprintf(w.m->settings.bios_path, sizeof w.m->settings.bios_path, "%s", w.rom.c_str());
  w.m->bios_needs_build = 1;
  w.m->setup_pending = 1;
  const std::string t = w.text();
  EXPECT_TRUE(has(t, "Rebuild required for this BIOS")) << t;
  EXPECT_TRUE(has(t, "Kestrelix was built against a different BIOS."));
  // Without a generate callback the rebuild cannot run, and says so.
  const ImVec2 rebuild = w.find(kWizard, "Generate & rebuild");
  EXPECT_TRUE(has(w.text_hovering(rebuild), "Generate is unavailable (project/SDK not found)"));
  w.click(rebuild);
  // The click lands on a disabled button, so the absence of a running job is the result being
  // tested.
  EXPECT_FALSE(w.m->job_running);
  EXPECT_TRUE(has(w.text_hovering(w.find(kWizard, "Use OpenBIOS")), "Play now with the bundled OpenBIOS (no rebuild)."));
  w.click(w.find(kWizard, "Use OpenBIOS"));
  // Choosing OpenBIOS is stored as an empty path. That also drops the rebuild flag, and since
  // setup is still pending the wizard falls back to its ordinary header.
  EXPECT_STREQ(w.m->settings.bios_path, "");
  EXPECT_FALSE(w.m->bios_needs_build);
  EXPECT_TRUE(has(w.text(), "Setup required"));
}

TEST(setup_wizard, toolchain_step_needs_download_or_zip) {
  Wizard w;
  w.game.toolchain_offered = 1;
  w.game.toolchain_ready = toolchain_missing;
  w.init(nullptr);  // no ROM yet: the wizard opens
  ASSERT_TRUE(w.m->setup_pending);
  // Zero means that the toolchain step is still ahead, so the build tools page is shown first. The
  // checks below depend on starting there.
  ASSERT_EQ(w.m->toolchain_step_passed, 0);
  // A first run downloads unless told otherwise: no zip asked for.
  std::string t = w.text();
  EXPECT_TRUE(has(t, "Build tools")) << t;
  EXPECT_TRUE(has(t, "Kestrelix builds game sources on your machine."));
  EXPECT_TRUE(w.m->toolchain_auto_download);
  EXPECT_FALSE(has(t, "Toolchain zip"));

  // Unticked without a zip: Next is disabled and says why.
  w.click(w.find(kWizard, "Download latest portable toolchain##tc"));
  EXPECT_FALSE(w.m->toolchain_auto_download);
  // Drawn again after the click, since the earlier text was captured while the box was still
  // ticked.
  t = w.text();
  EXPECT_TRUE(has(t, "Toolchain zip"));
  EXPECT_TRUE(has(t, "Needed"));
  EXPECT_TRUE(has(t, "(none selected)"));
  const ImVec2 next = w.find(kWizard, "Next##tc_next");
  EXPECT_TRUE(has(w.text_hovering(next), "Enable automatic download or select a toolchain zip"));
  w.click(next);
  EXPECT_FALSE(w.m->job_running);
  // The step counter must stay at 0, which shows that the disabled Next neither started a download
  // nor moved on.
  EXPECT_EQ(w.m->toolchain_step_passed, 0);

  // Ticking it again hides the zip section and clears the error line.
  std::snprintf(w.m->error_text, sizeof w.m->error_text, "old failure");
  w.click(w.find(kWizard, "Download latest portable toolchain##tc"));
  EXPECT_TRUE(w.m->toolchain_auto_download);
  EXPECT_STREQ(w.m->error_text, "");
  EXPECT_FALSE(has(w.text(), "Toolchain zip"));

  w.click(w.find(kWizard, "Quit"));
  // Quitting is only recorded as an action on the model, so the test can go on reading the model
  // afterwards.
  EXPECT_EQ(w.m->action, kLauncherActionQuit);
}

TEST(setup_wizard, zip_is_picked_in_the_browser_inside_the_wizard) {
  Wizard w;
  w.game.toolchain_offered = 1;
  w.game.toolchain_ready = toolchain_missing;
  w.init(nullptr);  // no ROM yet: the wizard opens
  // Set directly on the model to reach the zip section without repeating the click on the
  // checkbox.
  w.m->toolchain_auto_download = 0;
  std::snprintf(w.m->error_text, sizeof w.m->error_text, "Select a cmake-clang-v1 toolchain zip");
  w.click(w.find(kWizard, "Browse zip…##tc"));
  ASSERT_TRUE(g_picker.open);
  // Embedded means that the picker is drawn within the wizard's modal instead of as a popup of its
  // own, which the window width below confirms.
  EXPECT_TRUE(g_picker.embedded);
  EXPECT_STREQ(g_picker.title, "Select cmake-clang-v1 toolchain zip");
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.zip"}));
  // The new size is read only after two frames, as the window lays itself out for the browser
  // while drawing.
  w.frames(2);
  ImGuiWindow* win = ImGui::FindWindowByName(kWizard);
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(win->Size.x, 720.0f);  // the browser is the wizard's body now

  builtin_picker_finish(nullptr);  // cancelled: nothing changes
  EXPECT_STREQ(w.m->toolchain_zip_path, "");
  // Cancelling brings the wizard's own body back, so the button is located anew.
  w.click(w.find(kWizard, "Browse zip…##tc"));
  builtin_picker_finish("/offline/cmake-clang-v1-x86_64.zip");
  // The test creates no file at this path: the choice is stored as given, and it is enough for the
  // step to be passable.
  EXPECT_STREQ(w.m->toolchain_zip_path, "/offline/cmake-clang-v1-x86_64.zip");
  EXPECT_STREQ(w.m->error_text, "");
  const std::string t = w.text();
  EXPECT_TRUE(has(t, "OK"));
  EXPECT_TRUE(launcher_model_can_advance_toolchain(w.m.get()));
}

TEST(setup_wizard, generate_waits_for_a_readable_rom_and_hands_over_to_progress) {
  Wizard w;
  w.game.prepare_job = blocking_job;
  w.game.prepare_generate_offered = 1;
  w.game.rebuild_after_prepare = 1;
  w.game.rebuild_job = quick_job;
  w.game.force_setup_rebuild = 1;  // not confirm-only: the generate section shows
  // The file is never written, so the model holds a path it cannot read, which is a different
  // state from having no ROM at all.
  const std::string missing = w.dir.file("gone.sfc");
  w.init(missing.c_str());
  ASSERT_TRUE(w.m->setup_pending);
  std::string t = w.text();
  EXPECT_TRUE(has(t, "2. Convert raw dump (optional)")) << t;
  EXPECT_TRUE(has(t, "Generate & rebuild…"));
  EXPECT_TRUE(has(t, "Needed"));

  // The ROM cannot be read ("--"): the button stays disabled and says why.
  ASSERT_STREQ(w.m->rom_size_text, "--");
  const ImVec2 generate = w.find(kWizard, "Generate & rebuild…");
  EXPECT_TRUE(has(w.text_hovering(generate), "Select a verified ROM first"));
  w.click(generate);
  // The job's own counter is checked as well as job_running, so a job that started and ended at
  // once would be noticed too.
  EXPECT_EQ(g_job_calls.load(), 0);
  EXPECT_FALSE(w.m->job_running);

  // With a readable ROM it starts the job, and the progress modal replaces
  // the wizard at once.
  launcher_model_set_rom(w.m.get(), w.rom.c_str());
  // The button is searched for again because its section is redrawn for the new ROM.
  w.click(w.find(kWizard, "Generate & rebuild…"));
  EXPECT_TRUE(w.m->job_running);
  // One frame is enough for the swap: text() draws it, and draw() records both popup flags at its
  // end.
  t = w.text();
  EXPECT_TRUE(w.progress_is_open);
  EXPECT_FALSE(w.wizard_open());
  EXPECT_TRUE(has(t, "Please wait — Kestrelix is working. Do not close this window.")) << t;
  EXPECT_FALSE(has(t, "Setup required"));

  // The job fails: the wizard returns with the job's error.
  g_job_release = true;
  // Each poll draws a frame before reading the flag, so the end of the job can be picked up by the
  // drawing code. The flag is asserted afterwards because the result of the wait is not used.
  tessera_test::wait_until([&] {
    w.frames(1);
    return !w.m->job_running;
  });
  ASSERT_FALSE(w.m->job_running);
  t = w.text();
  EXPECT_TRUE(w.wizard_open());
  EXPECT_FALSE(w.progress_is_open);
  EXPECT_TRUE(has(t, "boom")) << t;
}

TEST(setup_wizard, progress_goes_away_with_its_job) {
  Wizard w;
  w.game.prepare_job = blocking_job;
  w.init(w.rom.c_str());
  // The wizard must not be wanted at this point, or it would come back after the failure and hide
  // what the test looks for.
  ASSERT_FALSE(w.m->setup_pending);
  // A job started outside the wizard (a BIOS rebuild, say) shows progress.
  launcher_model_start_prepare_disc(w.m.get(), w.rom.c_str());
  ASSERT_TRUE(w.m->job_running);
  w.frames(2);
  EXPECT_TRUE(w.progress_is_open);
  EXPECT_FALSE(w.wizard_open());
  // It fails and nothing asks for the wizard: no popup stays behind.
  g_job_release = true;
  tessera_test::wait_until([&] {
    w.frames(1);
    return !w.m->job_running;
  });
  ASSERT_FALSE(w.m->job_running);
  w.frames(2);
  EXPECT_FALSE(w.progress_is_open);
  EXPECT_FALSE(w.wizard_open());
  // The message stays in the model even though no wizard is open to show it.
  EXPECT_STREQ(w.m->error_text, "boom");
}

TEST(setup_wizard, forced_setup_closes_itself_unless_a_relaunch_is_pending) {
  Wizard w;
  // Forces the wizard open although the ROM is readable, a case in which init otherwise leaves it
  // shut.
  w.game.force_setup = 1;
  w.init(w.rom.c_str());
  ASSERT_TRUE(w.m->setup_pending);
  // The pending relaunch is what holds the wizard open over the next three frames. Once the action
  // is back to None, drawing alone clears setup_pending without a click.
  w.m->action = kLauncherActionRelaunch;
  w.frames(3);
  EXPECT_TRUE(w.m->setup_pending);
  EXPECT_TRUE(w.wizard_open());
  EXPECT_FALSE(has(w.text(), "Continue to launcher"));  // no button: it ends on its own
  w.m->action = kLauncherActionNone;
  w.frames(2);
  EXPECT_FALSE(w.m->setup_pending);
  EXPECT_FALSE(w.wizard_open());
}

TEST(setup_wizard, continue_explains_what_is_missing) {
  Wizard w;
  // The noun is worked into the tooltip, so "cartridge" must turn up as "Select a cartridge
  // first".
  w.game.media_noun = "cartridge";
  w.init(nullptr);
  const ImVec2 go = w.find(kWizard, "Continue to launcher");
  EXPECT_TRUE(has(w.text_hovering(go), "Select a cartridge first"));
  w.click(go);
  EXPECT_TRUE(w.m->setup_pending);
}

// ---- Progress modal ---------------------------------------------------------

namespace {

// Draws the progress modal on its own. The fields a running job would set are written by hand and
// no thread is started, so each state can be held still for inspection.
struct Progress {
  HeadlessImGui ui{1100.0f, 800.0f};
  LauncherTheme th = test_theme();
  std::unique_ptr<LauncherModel> m{new LauncherModel()};
  Progress() {
    std::snprintf(m->title, sizeof m->title, "Kestrelix");
    m->job_running = 1;
    // A negative progress stands for an unknown fraction, and the bar then follows job_spinner.
    m->job_progress = -1.0f;
  }
  void frames(int n) {
    for (int i = 0; i < n; i++) ui.frame([&] { draw_setup_progress_modal(m.get(), th); });
  }
  // How many vertices of the modal's draw list carry `color`.
  int vertices_of(ImU32 color) {
    ImGuiWindow* w = ImGui::FindWindowByName(kProgress);
    // Distinguishes a modal that was never drawn from one that has no vertices in the colour.
    if (!w) return -1;
    int n = 0;
    // The comparison is evaluated first and adds 1 for a match and 0 otherwise.
    for (const ImDrawVert& v : w->DrawList->VtxBuffer) n += v.col == color;
    return n;
  }
  // Vertices store packed 32-bit colours, so the theme's float colour is converted to the same
  // form before comparing.
  ImU32 slot(int s) { return ImGui::ColorConvertFloat4ToU32(launcher_theme_color(th, s)); }
};

}  // namespace

TEST(setup_progress, warnings_are_drawn_in_the_warning_colour) {
  // Matching depends on case: "WARNING:" is a warning while "warning:" is not. The phrases asking
  // the user to leave the window alone also count, whether they start the message or follow other
  // text.
  const struct {
    const char* status;
    bool warning;
  } cases[] = {
      {"", false},  // "Working…"
      {"Compiling bank 81", false},
      {"WARNING: low disk space", true},
      {"warning: lower case is a plain message", false},
      {"Training run - DO NOT touch the window", true},
      {"Do not close the game window", true},
  };
  for (const auto& c : cases) {
    // A new fixture for each status gives every case its own ImGui context and draw list.
    Progress p;
    std::snprintf(p.m->progress_text, sizeof p.m->progress_text, "%s", c.status);
    p.frames(2);
    EXPECT_EQ(p.vertices_of(p.slot(kThemeWarning)) > 0, c.warning) << c.status;
  }
}

TEST(setup_progress, message_is_clamped_to_two_lines_on_whole_characters) {
  HeadlessImGui ui;
  // Measuring text needs the current font, so the checks run inside a frame.
  ui.frame([&] {
    const float width = 200.0f;
    // The extra pixel is slack for rounding in the measured height; a third line would exceed it
    // by far.
    const float two_lines = ImGui::GetTextLineHeight() * 2.0f + 1.0f;
    char out[300];
    setup_clamp_two_lines("short", width, out, sizeof out);
    EXPECT_STREQ(out, "short");

    std::string ascii;
    // Forty times five characters make 200 bytes, which fits out[300] uncut. Any shortening
    // therefore comes from the two-line limit and not from the buffer.
    for (int i = 0; i < 40; i++) ascii += "word ";
    setup_clamp_two_lines(ascii.c_str(), width, out, sizeof out);
    const std::string a = out;
    ASSERT_GE(a.size(), 3u);
    // The ellipsis takes three bytes in UTF-8, which is why three is subtracted from the size here
    // and below.
    EXPECT_EQ(a.substr(a.size() - 3), "…");
    EXPECT_LE(ImGui::CalcTextSize(out, nullptr, false, width).y, two_lines);
    // The longest start that fits: one more character would not.
    const std::string longer = ascii.substr(0, a.size() - 3 + 1) + "…";
    EXPECT_GT(ImGui::CalcTextSize(longer.c_str(), nullptr, false, width).y, two_lines);

    // Two-byte characters without spaces: the cut lands between characters.
    std::string accents;
    for (int i = 0; i < 120; i++) accents += "\xC3\xA9";
    setup_clamp_two_lines(accents.c_str(), width, out, sizeof out);
    const std::string e = out;
    // More than three bytes means that at least part of the message survived in front of the
    // ellipsis.
    ASSERT_GT(e.size(), 3u);
    // Each accented character is two bytes, so an odd remainder would mean that one was cut in
    // half. The input is 240 bytes and again fits the buffer.
    EXPECT_EQ((e.size() - 3) % 2, 0u) << e;
    EXPECT_LE(ImGui::CalcTextSize(out, nullptr, false, width).y, two_lines);
  });
}

TEST(setup_progress, bar_shows_the_fraction_or_the_pulse) {
  // The bar's fill spans from its left edge: compare fill extents.
  auto fill_width = [] {
    const ImU32 fill = ImGui::GetColorU32(ImGuiCol_PlotHistogram);
    ImGuiWindow* w = ImGui::FindWindowByName(kProgress);
    // The bounds start inverted. If no vertex has the fill colour, hi stays below lo and the width
    // is reported as 0.
    float lo = 1e9f, hi = -1e9f;
    for (const ImDrawVert& v : w->DrawList->VtxBuffer)
      if (v.col == fill) lo = std::min(lo, v.pos.x), hi = std::max(hi, v.pos.x);
    return hi > lo ? hi - lo : 0.0f;
  };
  Progress p;
  p.m->job_progress = 0.0f;
  p.m->job_spinner = 0.7f;
  p.frames(2);
  EXPECT_EQ(fill_width(), 0.0f);  // a known 0 is an empty bar, whatever the pulse
  p.m->job_progress = 1.0f;
  p.frames(1);
  const float full = fill_width();
  // Ensures that a real bar was measured, as the half-width check below would mean little against
  // a width near 0.
  EXPECT_GT(full, 300.0f);
  p.m->job_progress = -1.0f;
  p.m->job_spinner = 0.5f;
  p.frames(1);
  // With the fraction unknown, a spinner of 0.5 fills half the bar. The 3 pixels allow for
  // rounding at its ends.
  EXPECT_NEAR(fill_width(), full * 0.5f, 3.0f);
}

// ---- Disc-set frame -----------------------------------------------------------

namespace {

// Shows the disc rows inside a plain host window. The model only gets a pointer to rows, so the
// array is kept in the fixture, and the picker is reset at both ends because its state is global.
struct Discs {
  TempDir dir;
  HeadlessImGui ui{1100.0f, 800.0f};
  LauncherTheme th = test_theme();
  std::unique_ptr<LauncherModel> m{new LauncherModel()};
  LauncherDiscRow rows[2] = {{1, "Disc 1", nullptr}, {2, "Disc 2", nullptr}};
  Discs() {
    m->discs = rows;
    m->disc_count = 2;
    m->keep_rom_sidecar = 1;
    g_picker = BuiltinPickerState{};
  }
  ~Discs() { g_picker = BuiltinPickerState{}; }
  void draw() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    // Position and size are fixed so that the window matches the rectangle swept in find().
    ImGui::SetNextWindowSize(ImVec2(560, 400));
    ImGui::Begin("host");
    draw_setup_disc_frame(m.get(), th);
    ImGui::End();
  }
  std::string text() {
    return ui.frame_text([&] { draw(); });
  }
  // The item `id` found by sweeping the pointer over the host window.
  ImVec2 find(ImGuiID id) {
    // Takes a ready-made id instead of a label, since both rows have a button called Browse and a
    // label alone could not tell them apart.
    auto found = ui.sweep(ImRect(0, 0, 560, 400), 8.0f, [&] { draw(); });
    EXPECT_TRUE(found.count(id));
    return found.count(id) ? found[id] : ImVec2(-1, -1);
  }
  std::string text_hovering(ImVec2 at) {
    // The first frame puts the pointer on the item, and the one drawn by text() includes its
    // tooltip.
    ImGui::GetIO().AddMousePosEvent(at.x, at.y);
    ui.frame([&] { draw(); });
    return text();
  }
};

}  // namespace

TEST(setup_disc_frame, find_other_discs_needs_a_located_disc_and_a_missing_one) {
  Discs d;
  std::string t = d.text();
  EXPECT_TRUE(has(t, "0 of 2 located")) << t;
  EXPECT_TRUE(has(t, "(not selected)"));
  const ImGuiID find_id = id_in("host", {"Find other discs"});
  const ImVec2 at = d.find(find_id);
  EXPECT_TRUE(has(d.text_hovering(at), "Pick one disc first, then this looks for the rest."));
  d.ui.click(at, [&] { d.draw(); });
  // The search writes its result to progress_text, so an empty text shows that the disabled button
  // did nothing.
  EXPECT_STREQ(d.m->progress_text, "");

  // One located with its sibling beside it: the search fills the other.
  const std::string one = d.dir.file("Game (Disc 1).cue");
  write_text(one, "x");
  write_text(d.dir.file("Game (Disc 2).cue"), "x");
  // Discs are addressed by a zero-based row index here, so 0 is the row labelled "Disc 1".
  launcher_model_set_disc_path(d.m.get(), 0, one.c_str());
  d.ui.click(d.find(find_id), [&] { d.draw(); });
  EXPECT_STREQ(d.m->progress_text, "Located 1 more disc image(s).");
  EXPECT_TRUE(has(d.text(), "2 of 2 located"));

  // All located: disabled, with nothing to explain.
  d.m->progress_text[0] = 0;
  const std::string hovered = d.text_hovering(at);
  EXPECT_FALSE(has(hovered, "Pick one disc first"));
  d.ui.click(at, [&] { d.draw(); });
  EXPECT_STREQ(d.m->progress_text, "");
}

TEST(setup_disc_frame, long_paths_keep_their_end_and_rows_pick_their_own_disc) {
  Discs d;
  std::string deep = d.dir.path;
  for (int i = 0; i < 12; i++) deep += "/a_rather_long_folder_name";
  std::string made = d.dir.path;
  // mkdir creates one level at a time, so the path is built up step by step until it equals deep.
  // Twelve names of 26 characters add 312 to the path, far more than a 560-pixel row can show.
  for (int i = 0; i < 12; i++) {
    made += "/a_rather_long_folder_name";
    ASSERT_EQ(mkdir(made.c_str(), 0755), 0);
  }
  const std::string path = deep + "/Game (Disc 1).cue";
  write_text(path, "x");
  launcher_model_set_disc_path(d.m.get(), 0, path.c_str());
  const std::string t = d.text();
  // The full path must be gone from the text while its file name remains, so the ellipsis has
  // replaced an earlier part.
  EXPECT_FALSE(has(t, path.c_str()));
  EXPECT_TRUE(has(t, "…")) << t;
  EXPECT_TRUE(has(t, "Game (Disc 1).cue"));

  // The second row's Browse asks for that disc and stores the answer there.
  ImGuiWindow* host = ImGui::FindWindowByName("host");
  ASSERT_NE(host, nullptr);
  ImGuiWindow* rows = nullptr;
  // The rows sit in a child window whose full name is composed by ImGui, hence the search by
  // parent and partial name. Its ID is the starting seed for ids inside it.
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->ParentWindow == host && std::strstr(w->Name, "##setup_discs")) rows = w;
  ASSERT_NE(rows, nullptr);
  const int second = 1;
  // Repeats ImGui's hashing for an integer pushed as an id: the bytes of the row index are hashed
  // with the window's ID, and the label is hashed with that result. Index 1 selects the second
  // row.
  const ImGuiID browse = ImHashStr("Browse", 0, ImHashData(&second, sizeof second, rows->ID));
  d.ui.click(d.find(browse), [&] { d.draw(); });
  ASSERT_TRUE(g_picker.open);
  EXPECT_TRUE(g_picker.embedded);
  EXPECT_STREQ(g_picker.title, "Select Disc 2 (.cue/.bin/.car/.chd)");
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"}));
  const std::string two = d.dir.file("Game (Disc 2).chd");
  builtin_picker_finish(two.c_str());
  // The chosen file is not created on disk, so the path is stored as given. The first disc is
  // checked too, to show that the answer went to one row only.
  EXPECT_STREQ(launcher_model_disc_path(d.m.get(), 1), two.c_str());
  EXPECT_STREQ(launcher_model_disc_path(d.m.get(), 0), path.c_str());
}
