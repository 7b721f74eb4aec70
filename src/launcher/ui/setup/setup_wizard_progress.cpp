// The setup wizard's progress modal and its rows for a game on several discs.
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/ui/common/launcher_pick.h"
#include "launcher/ui/setup/setup_wizard.h"

namespace {

// Takes three bytes in UTF-8, which the buffers below leave room for.
constexpr const char* kEllipsis = "…";
const char* const kDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};

// True for the second and later bytes of a UTF-8 character. A cut just before a byte that fails
// this test falls between two characters.
bool continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Height of the text once wrapped, which grows by one line height per line. The false keeps a "##"
// in the text from hiding what follows it.
float wrapped_height(const char* text, float wrap_width) {
  return ImGui::CalcTextSize(text, nullptr, false, wrap_width).y;
}

// A message that warns rather than reports.
bool is_warning(const char* message) {
  return std::strncmp(message, "WARNING", 7) == 0 || std::strstr(message, "Do not close") ||
         std::strstr(message, "DO NOT");
}

// Opens a file picker for one disc slot. The callback keeps the model pointer and the index by
// value, so the model must still exist when a path comes back. A null path leaves the slot as it
// was. The 6 must match the length of kDiscPatterns.
void request_disc_slot_picker(LauncherModel* m, int index) {
  char title[96];
  std::snprintf(title, sizeof title, "Select %s (.cue/.bin/.car/.chd)", launcher_model_disc_label(m, index));
  PickRequest r = rom_pick_request(m, title, kDiscPatterns, 6, "Disc image (.cue .bin .img .iso .car .chd)", true);
  r.on_pick = [m, index](const char* path) {
    if (path) launcher_model_set_disc_path(m, index, path);
  };
  ui_pick(m, std::move(r));
}

}  // namespace

// Cuts by binary search over byte lengths, measuring each candidate with the ellipsis already
// attached, because the ellipsis itself can push a word onto a third line. A null message counts
// as empty.
void setup_clamp_two_lines(const char* message, float wrap_width, char* out, size_t out_size) {
  if (!out || out_size == 0) return;
  char text[260];
  std::snprintf(text, sizeof text, "%s", message ? message : "");
  // The extra pixel absorbs rounding without admitting a third line: at a line height of 16 the
  // limit is 33, so two lines (32) pass and three (48) do not.
  const float reserved = ImGui::GetTextLineHeight() * 2.0f + 1.0f;
  if (wrapped_height(text, wrap_width) <= reserved) {
    std::snprintf(out, out_size, "%s", text);
    return;
  }
  // The longest start (in bytes, ending on a character boundary) that still
  // fits with the ellipsis behind it.
  int low = 0;
  int high = static_cast<int>(std::strlen(text));
  // Holds up to 259 bytes of text, the 3 of the ellipsis and the terminator.
  char probe_text[270];
  while (low < high) {
    // Rounds up so that the upper end gets tested: with low 4 and high 5 this gives 5, where
    // rounding down would give 4 again.
    int probe = (low + high + 1) / 2;
    while (probe > 1 && continuation(static_cast<unsigned char>(text[probe]))) probe--;
    // Stepping back to a character boundary can land on low itself. Setting low to the same value
    // would repeat this round for ever, so the search ends.
    if (probe <= low) break;
    std::snprintf(probe_text, sizeof probe_text, "%.*s%s", probe, text, kEllipsis);
    if (wrapped_height(probe_text, wrap_width) <= reserved)
      low = probe;
    else
      high = probe - 1;
  }
  // If nothing fitted, low is still 0 and the ellipsis stands alone.
  std::snprintf(out, out_size, "%.*s%s", low, text, kEllipsis);
}

// Asks for the popup on each call, so no separate step has to open it. Everything after
// BeginPopupModal, EndPopup included, runs only when it returned true.
void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme& th) {
  ImGui::OpenPopup(kSetupProgressTitle);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // The height of 0 leaves that axis to fit the contents while the width stays at 480.
  ImGui::SetNextWindowSize(ImVec2(480.0f, 0.0f), ImGuiCond_Always);
  if (!ImGui::BeginPopupModal(kSetupProgressTitle, nullptr,
                              ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                  ImGuiWindowFlags_AlwaysAutoResize))
    return;
  // The same right edge in two forms: wrap_x is a position inside the window, as PushTextWrapPos
  // wants it, and width is a distance, as the clamping wants it.
  const float wrap_x = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  const float width = ImGui::GetContentRegionAvail().x;
  const char* heading = m->job_title[0]                                        ? m->job_title
                        : m->rebuild_action_label && *m->rebuild_action_label ? m->rebuild_action_label
                                                                              : "Setup";
  ImGui::TextColored(launcher_theme_color(th, kThemeAccent), "%s", heading);
  char please[256];
  std::snprintf(please, sizeof please, "Please wait — %s is working. Do not close this window.",
                m->title[0] ? m->title : "this game");
  ImGui::PushStyleColor(ImGuiCol_Text, launcher_theme_color(th, kThemeTextMuted));
  // Stays in force until the end of the modal, so the message and the error text wrap at this edge
  // too.
  ImGui::PushTextWrapPos(wrap_x);
  ImGui::TextUnformatted(please);
  ImGui::Dummy(ImVec2(0.0f, 14.0f));

  // The message keeps a fixed two-line slot so the bar below stays put as
  // the job's messages change length.
  const char* message = m->progress_text[0] ? m->progress_text : "Working…";
  char shown[280];
  setup_clamp_two_lines(message, width, shown, sizeof shown);
  const float reserved = ImGui::GetTextLineHeight() * 2.0f + 1.0f;
  const ImVec2 at = ImGui::GetCursorPos();
  ImGui::PopStyleColor();
  // Judged on the full message, not the clamped one, so a warning phrase cut off by the ellipsis
  // still gives the warning colour.
  ImGui::PushStyleColor(ImGuiCol_Text, launcher_theme_color(th, is_warning(message) ? kThemeWarning : kThemeAccent));
  ImGui::TextUnformatted(shown);
  ImGui::PopStyleColor();
  // Moves to the end of the slot whatever was drawn: a one-line message leaves its second line
  // blank.
  ImGui::SetCursorPos(ImVec2(at.x, at.y + reserved));

  ImGui::Dummy(ImVec2(0.0f, 8.0f));
  // A negative job_progress means the fraction is not known, and job_spinner fills the bar
  // instead. The empty overlay string suppresses the percentage that ImGui would otherwise print.
  ImGui::ProgressBar(m->job_progress >= 0.0f ? m->job_progress : m->job_spinner, ImVec2(-FLT_MIN, 14.0f), "");
  if (m->error_text[0]) {
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_theme_color(th, kThemeWarning));
    ImGui::TextUnformatted(m->error_text);
    ImGui::PopStyleColor();
  }
  ImGui::PopTextWrapPos();
  ImGui::EndPopup();
}

// Draws the located count, the rows and the autofill button straight from the model on each call
// and keeps no state of its own.
void draw_setup_disc_frame(LauncherModel* m, const LauncherTheme& th) {
  const int count = launcher_model_disc_count(m);
  const int located = launcher_model_discs_ready_count(m);
  const ImVec4 muted = launcher_theme_color(th, kThemeTextMuted);
  ImGui::TextColored(launcher_theme_color(th, located < count ? kThemeWarning : kThemeSuccess), "%d of %d located",
                     located, count);
  ImGui::SameLine();
  ImGui::TextColored(muted, "- all discs are required.");
  ImGui::SameLine();
  ImGui::TextColored(muted, "(?)");
  if (ImGui::IsItemHovered() && ImGui::BeginTooltip()) {
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32.0f);
    ImGui::TextUnformatted(
        "Orrery games require a .cue + .bin dump, a .chd compressed dump or an official re-release image (.car, as "
        "sold with a digital store's classics edition).");
    ImGui::Spacing();
    ImGui::TextUnformatted(
        "A single-track .bin or .iso cannot be converted to multitrack. Redump-style dumps are the usual source; you "
        "can make one from your own disc with redumper (https://github.com/superg/redumper).");
    ImGui::Spacing();
    ImGui::TextUnformatted("Always point Generate at the .cue when one exists.");
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }

  const ImGuiStyle& style = ImGui::GetStyle();
  // Tall enough for all rows, as the child has no scrollbar: 3 discs at 24 per row with a padding
  // of 8 give 3 * 24 + 16 = 88.
  const float height = static_cast<float>(count) * ImGui::GetFrameHeightWithSpacing() + style.WindowPadding.y * 2.0f;
  if (ImGui::BeginChild("##setup_discs", ImVec2(-FLT_MIN, height), ImGuiChildFlags_Borders,
                        ImGuiWindowFlags_NoScrollbar)) {
    for (int i = 0; i < count; i++) {
      // Every row has a button labelled "Browse", and without the pushed index their ImGui IDs
      // would collide.
      ImGui::PushID(i);
      ImGui::TextColored(launcher_theme_color(th, kThemeText), "%s", launcher_model_disc_label(m, i));
      ImGui::SameLine(72.0f);
      // Keeps 100 free for the button, which is 88 wide, and a gap.
      const float text_width = ImGui::GetContentRegionAvail().x - 100.0f;
      char shown[260];
      if (launcher_model_disc_ready(m, i)) {
        const char* path = launcher_model_disc_path(m, i);
        elide_left(path, text_width, shown, sizeof shown);
        ImGui::TextColored(launcher_theme_color(th, kThemeText), "%s", shown);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
      } else if (const char* name = launcher_model_disc_suggested_name(m, i); name && *name) {
        elide_left(name, text_width, shown, sizeof shown);
        ImGui::TextColored(muted, "%s", shown);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Look for a file named:\n%s", name);
      } else {
        ImGui::TextColored(muted, "(not selected)");
      }
      ImGui::SameLine();
      const float room = ImGui::GetContentRegionAvail().x;
      // Pushes the button to the right edge: with 200 left it moves by 112, leaving exactly 88.
      // With less room it stays where the text ended.
      if (room > 88.0f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room - 88.0f);
      if (ImGui::Button("Browse", ImVec2(88.0f, 0.0f))) request_disc_slot_picker(m, i);
      ImGui::PopID();
    }
  }
  // Unlike the popup and tooltip calls, EndChild is due whatever BeginChild returned.
  ImGui::EndChild();

  // With 3 discs the button works at 1 or 2 located. At 0 there is no folder to start from, and at
  // 3 nothing is left to find.
  const bool enabled = located > 0 && located < count;
  if (setup_button_with_tip("Find other discs", ImVec2(150, 28), enabled,
                               located == 0 ? "Pick one disc first, then this looks for the rest." : nullptr)) {
    const int found = launcher_model_autofill_sibling_discs(m);
    // The outcome goes into progress_text, the same field the progress modal shows as its message.
    if (found > 0)
      std::snprintf(m->progress_text, sizeof m->progress_text, "Located %d more disc image(s).", found);
    else
      std::snprintf(m->progress_text, sizeof m->progress_text,
                    "No sibling disc images found next to the one you picked -- browse for them.");
  }
}
