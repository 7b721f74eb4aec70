// The confirmation dialogs follow their model flags and act through the
// model's operations.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "imgui_internal.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/frame/launcher_dialogs.h"
#include "launcher/ui/imgui_headless.h"

namespace {

// Centre of the n-th button (widths given) on the popup's last row.
ImVec2 bottom_button(const char* title, const float* widths, int n) {
  // ImGui finds a popup's window by its title, so the title must be exactly the one the dialog
  // uses. The popup must have been drawn already, as its position and size are read here.
  ImGuiWindow* w = ImGui::FindWindowByName(title);
  // EXPECT does not leave the function, so the check below is still needed. The point (-1, -1)
  // lies outside the popup and hits no button.
  EXPECT_NE(w, nullptr) << title;
  if (!w) return ImVec2(-1, -1);
  const ImGuiStyle& s = ImGui::GetStyle();
  // Walks from the left padding over the buttons before the n-th. With padding and spacing of 8
  // and widths 120 and 140, button 1 starts at 8 + 120 + 8 = 136 and its centre is at 206.
  float x = w->Pos.x + s.WindowPadding.x;
  for (int i = 0; i < n; i++) x += widths[i] + s.ItemSpacing.x;
  // Measured up from the bottom edge: the padding, then half a button's height. This holds as long
  // as the buttons are the last thing in the popup.
  const float y = w->Pos.y + w->Size.y - s.WindowPadding.y - ImGui::GetFrameHeight() * 0.5f;
  return ImVec2(x + widths[n] * 0.5f, y);
}

// Draws the dialogs over one model and notes after each frame which popups are open. The flags are
// as old as the last frame, so draw one after changing the model and before reading them.
struct Dialogs {
  HeadlessImGui ui;
  LauncherTheme th = test_theme();
  std::unique_ptr<LauncherModel> m{new LauncherModel()};
  bool skip_open = false, restore_open = false;
  bool switch_open = false, pgo_open = false, timing_open = false;
  Dialogs() { m->keep_rom_sidecar = 1; }  // BIOS choices write no setup files beside the test
  void draw() {
    draw_bios_switch_dialog(m.get(), th);
    draw_pgo_dialog(m.get(), th);
    draw_fmv_timing_dialog(m.get(), th);
    draw_skip_launcher_dialog(m.get(), th);
    draw_restore_defaults_dialog(m.get(), th);
    // Asked inside the frame, after all dialogs were drawn, so a popup opened or closed in this
    // frame is already counted.
    switch_open = ImGui::IsPopupOpen("Switch BIOS?");
    pgo_open = ImGui::IsPopupOpen("Optimize FMV Playback?");
    timing_open = ImGui::IsPopupOpen("Apply FMV Timing Opt?");
    skip_open = ImGui::IsPopupOpen("Skip the launcher on boot?");
    restore_open = ImGui::IsPopupOpen("Restore default settings?");
  }
  void frames(int n) {
    for (int i = 0; i < n; i++) ui.frame([&] { draw(); });
  }
  // The widths must be those of the dialog's own buttons in their order; otherwise the click lands
  // beside the button and the test sees no effect.
  void click(const char* title, const float* widths, int n) {
    ui.click(bottom_button(title, widths, n), [&] { draw(); });
  }
  // Every text one frame draws (tooltips included), the pointer at `at`.
  std::string text_at(ImVec2 at) {
    // The position is queued and takes effect with the next frame. One frame is therefore run for
    // the hover before the text is collected; otherwise a tooltip could be missing.
    ImGui::GetIO().AddMousePosEvent(at.x, at.y);
    frames(1);
    return ui.frame_text([&] { draw(); });
  }
};

// Button widths from left to right, used to compute click positions. A change to the dialog's
// buttons has to be repeated here.
const float kSkipButtons[] = {120, 140};
const float kRestoreButtons[] = {120, 150};

}  // namespace

TEST(launcher_dialogs, skip_asks_before_turning_on_and_not_before_turning_off) {
  Dialogs d;
  d.frames(2);
  EXPECT_FALSE(d.skip_open);
  // The request alone opens nothing; the popup appears once the dialog has been drawn with the
  // request pending.
  launcher_model_request_skip_toggle(d.m.get());
  d.frames(2);
  EXPECT_TRUE(d.skip_open);
  d.click("Skip the launcher on boot?", kSkipButtons, 0);  // Cancel
  EXPECT_FALSE(d.skip_open);
  EXPECT_EQ(d.m->settings.skip_launcher, 0);

  // The cancelled request left nothing behind, so asking again has to open the dialog afresh.
  launcher_model_request_skip_toggle(d.m.get());
  d.frames(2);
  d.click("Skip the launcher on boot?", kSkipButtons, 1);  // Skip on Boot
  EXPECT_FALSE(d.skip_open);
  EXPECT_EQ(d.m->settings.skip_launcher, 1);

  // Turning it off needs no dialog.
  launcher_model_request_skip_toggle(d.m.get());
  d.frames(2);
  EXPECT_FALSE(d.skip_open);
  EXPECT_EQ(d.m->settings.skip_launcher, 0);
}

TEST(launcher_dialogs, restore_copies_the_defaults_only_when_confirmed) {
  Dialogs d;
  // Without host defaults there is nothing to ask about.
  launcher_model_request_restore_defaults(d.m.get());
  d.frames(2);
  EXPECT_FALSE(d.restore_open);

  d.m->has_defaults = 1;
  d.m->defaults.volume = 40;
  d.m->defaults.rewind_depth = 100;
  d.m->defaults.rewind_interval = 4;
  // 90 against a default of 40 tells a copied value from an untouched one.
  d.m->settings.volume = 90;
  launcher_model_request_restore_defaults(d.m.get());
  d.frames(2);
  EXPECT_TRUE(d.restore_open);
  d.click("Restore default settings?", kRestoreButtons, 0);  // Cancel
  EXPECT_FALSE(d.restore_open);
  EXPECT_EQ(d.m->settings.volume, 90);

  launcher_model_request_restore_defaults(d.m.get());
  d.frames(2);
  d.click("Restore default settings?", kRestoreButtons, 1);  // Restore Defaults
  EXPECT_FALSE(d.restore_open);
  EXPECT_EQ(d.m->settings.volume, 40);

  // A flag cleared elsewhere closes the popup in the next frame.
  launcher_model_request_restore_defaults(d.m.get());
  d.frames(2);
  ASSERT_TRUE(d.restore_open);
  // Withdraws the request through the model, without a click. The dialog must follow the flag, or
  // the popup would stay open with no request behind it.
  launcher_model_cancel_restore_defaults(d.m.get());
  d.frames(1);
  EXPECT_FALSE(d.restore_open);
}

TEST(launcher_dialogs, bios_play_prompt) {
  HeadlessImGui ui;
  LauncherTheme th = test_theme();
  std::unique_ptr<LauncherModel> m(new LauncherModel());
  m->bios_play_prompt_open = 1;
  std::string text;
  bool open = false;
  auto draw = [&] {
    // Logging gathers the text as it is drawn, so it has to start before the dialog and end after
    // it.
    ImGui::LogToBuffer();
    draw_bios_play_dialog(m.get(), th);
    // Copied before LogFinish, which empties the buffer. The buffer belongs to ImGui's internal
    // context, hence the internal header.
    text = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
    open = ImGui::IsPopupOpen("BIOS not ready to Play");
  };
  // Several frames, so that the popup is open and laid out before its position is used for clicks.
  for (int i = 0; i < 3; i++) ui.frame(draw);
  ASSERT_TRUE(open);
  EXPECT_NE(text.find("Current selection: OpenBIOS"), std::string::npos) << text;
  // No media-preparation callbacks: Generate stays disabled, so pressing it
  // changes nothing.
  const float buttons[] = {200, 130, 100};
  ui.click(bottom_button("BIOS not ready to Play", buttons, 0), draw);
  EXPECT_TRUE(open);
  EXPECT_TRUE(m->bios_play_prompt_open);
  // Both sides are checked: the model's flag is cleared, and the popup closes with it.
  ui.click(bottom_button("BIOS not ready to Play", buttons, 2), draw);  // Cancel
  EXPECT_FALSE(m->bios_play_prompt_open);
  EXPECT_FALSE(open);

  // Switching: an empty pending path is OpenBIOS; Use OpenBIOS ends the switch.
  m->bios_confirm_open = 1;
  // Same capture of text as above, but with the switch dialog, in the ImGui context the first
  // dialog has just left.
  auto draw_switch = [&] {
    ImGui::LogToBuffer();
    draw_bios_switch_dialog(m.get(), th);
    text = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
    open = ImGui::IsPopupOpen("Switch BIOS?");
  };
  for (int i = 0; i < 3; i++) ui.frame(draw_switch);
  EXPECT_NE(text.find("Selected: OpenBIOS"), std::string::npos) << text;
  ui.click(bottom_button("Switch BIOS?", buttons, 1), draw_switch);
  EXPECT_FALSE(m->bios_confirm_open);
  EXPECT_FALSE(open);
}

namespace {

// One width list for each dialog, from left to right; the indexes passed to click() count along
// them.
const float kBiosButtons[] = {200, 130, 100};
const float kPgoButtons[] = {160, 100};
const float kTimingButtons[] = {180, 100};

// Makes a job available, since the dialogs and the model look for a callback. The tests end in a
// cancel or a refusal, so its result does not matter to them.
int quick_job(const char*, char*, int, char*, int, prep_progress_cb, void*) { return 0; }

}  // namespace

TEST(launcher_dialogs, switch_bios_says_why_generate_cannot_run) {
  Dialogs d;
  d.m->bios_offered = 1;
  d.m->bios_confirm_open = 1;
  // The status text has to appear in the dialog along with the reason for the disabled button.
  std::snprintf(d.m->bios_status_text, sizeof d.m->bios_status_text, "Needs a rebuild.");
  d.frames(2);
  ASSERT_TRUE(d.switch_open);
  // Hovering over the disabled Generate button brings up its tooltip, and text_at collects that
  // text too.
  std::string t = d.text_at(bottom_button("Switch BIOS?", kBiosButtons, 0));
  EXPECT_NE(t.find("Needs a rebuild."), std::string::npos) << t;
  EXPECT_NE(t.find("Generate is unavailable (project/SDK not found).\nLaunch from Lodestar, or run the game from its "
                   "source tree (src/current)."),
            std::string::npos)
      << t;
  // With a generate callback but no disc the reason changes.
  d.m->prepare_job = quick_job;
  t = d.text_at(bottom_button("Switch BIOS?", kBiosButtons, 0));
  EXPECT_NE(t.find("Select a disc image first"), std::string::npos) << t;
  d.click("Switch BIOS?", kBiosButtons, 0);  // disabled: nothing happens
  EXPECT_TRUE(d.switch_open);
  EXPECT_FALSE(d.m->job_running);
  d.click("Switch BIOS?", kBiosButtons, 2);  // Cancel
  EXPECT_FALSE(d.switch_open);
}

TEST(launcher_dialogs, fmv_rebuilds_start_only_when_confirmed) {
  Dialogs d;
  // Both callbacks are set but no disc is chosen, so a confirmed job gets as far as the model's
  // own check and is refused there.
  d.m->pgo_job = quick_job;
  d.m->fmv_timing_job = quick_job;
  launcher_model_request_pgo_optimize(d.m.get());
  d.frames(2);
  ASSERT_TRUE(d.pgo_open);
  d.click("Optimize FMV Playback?", kPgoButtons, 1);  // Cancel
  EXPECT_FALSE(d.pgo_open);
  EXPECT_FALSE(d.m->job_running);

  // Confirmed without a medium: the model refuses and says so.
  launcher_model_request_pgo_optimize(d.m.get());
  d.frames(2);
  // The popup closes although the job is refused; the message in error_text is what tells the user
  // why.
  d.click("Optimize FMV Playback?", kPgoButtons, 0);  // Start training
  EXPECT_FALSE(d.pgo_open);
  EXPECT_STREQ(d.m->error_text, "Select a disc image before optimizing FMV.");

  launcher_model_request_fmv_timing_optimize(d.m.get());
  d.frames(2);
  ASSERT_TRUE(d.timing_open);
  // The pointer is parked in the corner because the text wanted here belongs to the dialog itself
  // and not to a tooltip.
  const std::string t = d.text_at(ImVec2(0, 0));
  EXPECT_NE(t.find("Both peers need the same load_charge_batch setting"), std::string::npos) << t;
  d.click("Apply FMV Timing Opt?", kTimingButtons, 1);  // Cancel
  EXPECT_FALSE(d.timing_open);
  // The first request ended with Cancel, so a new one is needed to reach the confirm button.
  launcher_model_request_fmv_timing_optimize(d.m.get());
  d.frames(2);
  d.click("Apply FMV Timing Opt?", kTimingButtons, 0);  // Generate & rebuild
  EXPECT_FALSE(d.timing_open);
  // error_text still held the message of the refused FMV optimization, so this different text
  // proves that the timing request was confirmed and refused on its own.
  EXPECT_STREQ(d.m->error_text, "Select a disc image before applying FMV timing.");
}
