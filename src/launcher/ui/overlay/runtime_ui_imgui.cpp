/*
 * Draws the settings overlay from a RecompRuntimeUi each frame and turns pointer input into
 * changes to that same ui. The render entry point shows just the toast of a closed ui; otherwise
 * it picks a desktop or touch layout, scales a local copy of the theme, pushes the style and hands
 * over to draw_window. That lays out the title, the section and item lists and the footer, while
 * the row helpers set the selection (row, in_section) before asking the model to act on it.
 * Drawing order matters, since later widgets read what earlier ones changed in the same frame.
 */
#include "launcher/ui/overlay/runtime_ui_imgui.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "launcher/ui/common/launcher_theme.h"
#include "runtime_ui/launcher_theme.h"

namespace {

// Must match the number of PushStyleColor and PushStyleVar calls in
// recomp_runtime_ui_render_imgui. Popping too few would leak the overlay's style into the host's
// other windows, and popping too many trips ImGui's stack checks.
constexpr int kPushedColors = 11;
constexpr int kPushedVars = 7;

ImVec4 col(const LauncherThemeColor& c, float alpha_scale = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha_scale); }
// GetColorU32 also multiplies in the current style alpha, so text drawn straight to the draw list
// fades inside BeginDisabled as ordinary widgets do.
ImU32 col32(const LauncherThemeColor& c, float alpha_scale = 1.0f) {
  return ImGui::GetColorU32(col(c, alpha_scale));
}

// Where the next widget on the current line may start, measured from the
// line's right end: the inner right edge of the window or child.
float right_edge_x() { return ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x; }

// The value text of a row as this renderer shows it: texts and actions read
// differently here than in the software menu, since the rows are clickable.
void value_text(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, char* out, size_t capacity) {
  // Cleared first because the emptiness test after recomp_runtime_ui_current_text reads out[0];
  // capacity therefore has to be at least 1.
  out[0] = '\0';
  if (item->kind == kRecompRuntimeUiText) {
    recomp_runtime_ui_current_text(ui, item, out, capacity);
    if (!out[0]) std::snprintf(out, capacity, "(not set)");
    return;
  }
  if (item->kind == kRecompRuntimeUiAction) {
    std::snprintf(out, capacity, "OPEN");
    return;
  }
  int v = 0;
  if (!recomp_runtime_ui_current_value(ui, item, &v)) {
    std::snprintf(out, capacity, "Unavailable");
    return;
  }
  if (item->kind == kRecompRuntimeUiToggle) {
    std::snprintf(out, capacity, "%s", v ? "On" : "Off");
    return;
  }
  // A choice without a choices table falls through and prints its bare number, while a value that
  // has no name in the table reads as Unavailable.
  if (item->kind == kRecompRuntimeUiChoice && item->choices) {
    const char* name = recomp_runtime_ui_choice_name(item, v);
    std::snprintf(out, capacity, "%s", name ? name : "Unavailable");
    return;
  }
  // Gyro sensitivity is stored in hundredths so that the model's integer
  // steps can express fine multipliers.
  if (item->id && std::strcmp(item->id, "input.gyro_sensitivity") == 0)
    std::snprintf(out, capacity, "%.2fx", v / 100.0);
  else
    std::snprintf(out, capacity, "%d", v);
}

// Moves the pointer's selection onto section i, keeping whether a section
// page or the section list is shown.
void move_to_section(RecompRuntimeUi* ui, size_t i) {
  // Put back after the call, so that hovering over a section in the single-pane list does not open
  // its page.
  const uint32_t in_section = ui->in_section;
  recomp_runtime_ui_enter_section(ui, i);
  ui->in_section = in_section;
}

// Hovering over a section selects it at once, so in the two-pane layout the items follow the
// pointer. The single-pane layout sets open_on_click, because there the page replaces the list and
// should wait for a click. The i != section test keeps a resting pointer from entering the same
// section again every frame.
void draw_sections(RecompRuntimeUi* ui, const LauncherTheme& th, bool open_on_click) {
  for (size_t i = 0; i < ui->section_count; i++) {
    ImGui::PushID(static_cast<int>(i));
    const bool clicked =
        ImGui::Selectable(ui->sections[i], i == ui->section, ImGuiSelectableFlags_None, ImVec2(0, th.row_height));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    if (clicked && open_on_click)
      recomp_runtime_ui_enter_section(ui, i);
    else if ((clicked || hovered) && i != ui->section)
      move_to_section(ui, i);
  }
}

// Callers run this before recomp_runtime_ui_adjust_current, which is given no row and so depends
// on the selection held in the ui.
void select_row(RecompRuntimeUi* ui, size_t i) {
  ui->row = i;
  ui->in_section = 1;
}

// Puts the input box at the row's right end, centred in its height, and edits ui->text in place.
// On touch the width is 42% of the row within 240 to 520, so a row of 1000 gets 420 and a row of
// 400 gets 240.
void draw_edit_field(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, const LauncherTheme& th, bool touch,
                     const ImVec2& rmin, const ImVec2& rmax, float h) {
  const float row_w = rmax.x - rmin.x;
  const float frame_h = ImGui::GetFrameHeight();
  const float width = touch ? std::clamp(0.42f * row_w, 240.0f, 520.0f) : 200.0f;
  const float nominal = touch ? std::max(0.72f * h, frame_h) : frame_h;
  ImGui::SetCursorScreenPos(ImVec2(rmax.x - th.space_md - width, rmin.y + (h - nominal) * 0.5f));
  ImGui::SetNextItemWidth(width);
  // Focus is requested only while nothing is active, so the field takes the keyboard when it
  // appears without pulling it back from a widget the user has just pressed.
  if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
  // With EnterReturnsTrue the result is true on Enter and not on each edit, so the text is
  // committed once.
  const bool entered = ImGui::InputText("##edit", ui->text, sizeof ui->text,
                                        ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
  if (entered) {
    // The host may refuse the text; editing ends either way and the row
    // shows whatever the host keeps.
    recomp_runtime_ui_commit_text(ui, item, ui->text);
    ui->text_editing = 0;
  } else if (ImGui::IsKeyPressed(ImGuiKey_Escape, false) || (!ImGui::IsItemActive() && ImGui::IsAnyItemActive())) {
    // Escape, or another widget becoming active instead of this one, drops the edit without
    // committing it. A frame in which nothing is active does not end it, because the requested
    // focus may not have arrived yet.
    ui->text_editing = 0;
  }
}

// Places the step buttons from the right edge inwards, in the space draw_item_row keeps free as
// reserve. With the right edge at 700, space_sm 8, buttons 38 wide and a gap of 6, plus starts at
// 654 and minus at 610, which is 700 less the reserve of 90. A change of layout here needs the
// same change in reserve.
void draw_range_buttons(RecompRuntimeUi* ui, size_t i, const LauncherTheme& th, bool touch, const ImVec2& rmin,
                        const ImVec2& rmax, float h, float btn_w, float gap) {
  const float frame_h = ImGui::GetFrameHeight();
  const float btn_h = touch ? std::max(0.72f * h, frame_h) : frame_h;
  const float y = rmin.y + (h - btn_h) * 0.5f;
  const float plus_x = rmax.x - th.space_sm - btn_w;
  const float minus_x = plus_x - gap - btn_w;
  ImGui::SetCursorScreenPos(ImVec2(minus_x, y));
  if (ImGui::Button("-", ImVec2(btn_w, btn_h))) {
    select_row(ui, i);
    recomp_runtime_ui_adjust_current(ui, -1, 1, 0);
  }
  ImGui::SetCursorScreenPos(ImVec2(plus_x, y));
  if (ImGui::Button("+", ImVec2(btn_w, btn_h))) {
    select_row(ui, i);
    recomp_runtime_ui_adjust_current(ui, 1, 1, 0);
  }
}

// One item row: a selectable spanning the row, label, value and description
// drawn over it, and the edit field or the step buttons on top.
void draw_item_row(RecompRuntimeUi* ui, size_t i, const RecompRuntimeUiItem* item, const LauncherTheme& th,
                   bool touch) {
  char value[128];
  // Read before the selectable handles a click, so a value changed by this row shows from the next
  // frame.
  value_text(ui, item, value, sizeof value);
  const bool enabled = recomp_runtime_ui_item_enabled(ui, item) != 0;
  if (!enabled) ImGui::BeginDisabled(true);

  const bool described = item->description && item->description[0];
  const float h = th.row_height + (described ? th.space_sm : 0.0f);
  const float btn_w = touch ? std::max(0.9f * h, 76.0f) : 38.0f;
  const float gap = touch ? 12.0f : 6.0f;
  const bool range = item->kind == kRecompRuntimeUiRange;
  // Kept for disabled ranges too, although they get no buttons, so the values of range rows stay
  // in one column.
  const float reserve = range ? 2.0f * btn_w + gap + th.space_sm : 0.0f;
  const bool selected = ui->in_section && ui->row == i;

  // AllowOverlap lets the buttons or edit field submitted later over the same area receive the
  // pointer; otherwise the row-wide selectable would take their clicks.
  const ImGuiSelectableFlags flags =
      range || item->kind == kRecompRuntimeUiText ? ImGuiSelectableFlags_AllowOverlap : ImGuiSelectableFlags_None;
  if (ImGui::Selectable("##setting", selected, flags, ImVec2(0, h))) {
    select_row(ui, i);
    // A click on the body of a range row just selects it, since the direction of a step comes from
    // its buttons. For other kinds the click itself acts on the row.
    if (!range) recomp_runtime_ui_adjust_current(ui, 1, 1, 0);
  }
  // IsItemHovered is false for a disabled item, so the pointer passes over disabled rows without
  // selecting them.
  if (ImGui::IsItemHovered()) select_row(ui, i);
  const ImVec2 rmin = ImGui::GetItemRectMin(), rmax = ImGui::GetItemRectMax();
  // Where the next row belongs, taken now because the widgets placed over this row move the
  // cursor.
  const ImVec2 next = ImGui::GetCursorScreenPos();
  // Worked out again after the click and hover handling, so the value's colour and the edit field
  // follow the selection in this frame. The selectable's own highlight used the earlier result.
  const bool now_selected = ui->in_section && ui->row == i;

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 label_pos(rmin.x + th.space_md, rmin.y + th.space_sm);
  dl->AddText(label_pos, enabled ? col32(th.text) : col32(th.muted_text, 0.65f), item->label ? item->label : "");
  const bool editing = item->kind == kRecompRuntimeUiText && now_selected && ui->text_editing && enabled;
  if (!editing) {
    const float vw = ImGui::CalcTextSize(value).x;
    dl->AddText(ImVec2(rmax.x - th.space_md - reserve - vw, label_pos.y),
                now_selected && enabled ? col32(th.link) : col32(th.muted_text), value);
  }
  if (described)
    dl->AddText(ImVec2(rmin.x + th.space_md, rmin.y + th.space_sm + ImGui::GetTextLineHeight() + 2.0f),
                col32(th.muted_text), item->description);

  bool overlaid = false;
  if (editing) {
    draw_edit_field(ui, item, th, touch, rmin, rmax, h);
    overlaid = true;
  }
  if (range && enabled) {
    draw_range_buttons(ui, i, th, touch, rmin, rmax, h, btn_w, gap);
    overlaid = true;
  }
  if (overlaid) move_cursor_to(next);
  if (!enabled) ImGui::EndDisabled();
}

void draw_items(RecompRuntimeUi* ui, const LauncherTheme& th, bool touch) {
  const size_t count = recomp_runtime_ui_page_entry_count(ui);
  for (size_t i = 0; i < count; i++) {
    char name[112];
    // A null entry is a folder, whose label then comes from name.
    const RecompRuntimeUiItem* item = recomp_runtime_ui_page_entry(ui, i, name, sizeof name);
    ImGui::PushID(static_cast<int>(i));
    if (!item) {
      char label[128];
      // name holds at most 111 characters, so with the three added here the label fits in its 128
      // bytes.
      std::snprintf(label, sizeof label, "%s  >", name);
      const bool clicked =
          ImGui::Selectable(label, ui->in_section && ui->row == i, ImGuiSelectableFlags_None, ImVec2(0, th.row_height));
      const bool hovered = ImGui::IsItemHovered();
      // Popped before the click is handled, because entering a folder returns from the function
      // and would otherwise leave the ID stack unbalanced.
      ImGui::PopID();
      if (clicked) {
        select_row(ui, i);
        if (recomp_runtime_ui_enter_folder(ui, i)) return;  // the rows below belong to the old page
      } else if (hovered) {
        select_row(ui, i);
      }
      continue;
    }
    draw_item_row(ui, i, item, th, touch);
    ImGui::PopID();
  }
}

void draw_toast(RecompRuntimeUi* ui, const LauncherTheme& th) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  if (display.x <= 0.0f || display.y <= 0.0f) return;
  // The pivot of (0.5, 0) puts the middle of the window's top edge at this point, so the toast
  // stays centred at whatever width AlwaysAutoResize gives it.
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, th.space_lg), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
  // This overrides the alpha of the WindowBg colour pushed below, so the panel colour's own alpha
  // has no effect here.
  ImGui::SetNextWindowBgAlpha(0.92f * ui->backdrop_opacity);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, th.radius_lg);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(th.space_lg, th.space_md));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_Border, col(th.link, 0.85f));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, col(th.panel));
  ImGui::PushStyleColor(ImGuiCol_Text, col(th.text));
  // NoInputs lets clicks go through to whatever lies beneath, and NoFocusOnAppearing keeps the
  // toast from taking focus from the settings window.
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing |
                                 ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;
  if (ImGui::Begin("##recomp-runtime-ui-toast", nullptr, flags)) {
    const bool title = ui->toast_title[0] != '\0';
    if (title) ImGui::TextColored(col(th.link), "%s", ui->toast_title);
    if (ui->toast_message[0]) {
      if (title) ImGui::Separator();
      ImGui::TextUnformatted(ui->toast_message);
    }
  }
  // End has to be called even when Begin returned false.
  ImGui::End();
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(3);
}

// Counts the status line down by elapsed time at 60 ticks a second, keeping
// the fraction, so it lasts as long at any frame rate.
void count_down_status(RecompRuntimeUi* ui, float frame_time) {
  if (frame_time <= 0.0f) return;
  // A frame of 0.025 s is 1.5 ticks: one is taken off and 0.5 carried, so the next such frame
  // takes off two.
  const float t = frame_time * 60.0f + ui->status_carry;
  // Handled before the subtraction, which is unsigned and would wrap to a huge count if it went
  // below zero.
  if (t >= static_cast<float>(ui->status_frames)) {
    ui->status_frames = 0;
    ui->status_carry = 0.0f;
    return;
  }
  const float whole = std::floor(t);
  ui->status_frames -= static_cast<uint32_t>(whole);
  ui->status_carry = t - whole;
}

void draw_window(RecompRuntimeUi* ui, const LauncherTheme& th, bool touch, float m, float two_pane_from) {
  const ImGuiIO& io = ImGui::GetIO();
  if (touch) {
    // Reset first so that GetFontSize gives the unscaled size and not last frame's scaled one.
    // With m at 1000 the target is 36, so a font of 16 is scaled by 2.25. The lower limit of 1
    // means the font is never shrunk.
    ImGui::SetWindowFontScale(1.0f);
    const float target = std::clamp(0.036f * m, 34.0f, 48.0f);
    ImGui::SetWindowFontScale(std::clamp(target / ImGui::GetFontSize(), 1.0f, 4.0f));
  }
  ImGui::TextColored(col(th.link), "%s", ui->desc.title ? ui->desc.title : "Settings");
  if (ui->desc.subtitle && ui->desc.subtitle[0]) {
    ImGui::SameLine();
    ImGui::SetCursorPosX(right_edge_x() - ImGui::CalcTextSize(ui->desc.subtitle).x);
    ImGui::TextDisabled("%s", ui->desc.subtitle);
  }
  ImGui::Separator();

  float footer_h = 0.0f;  // automatic on the desktop
  float list_h;
  if (touch) {
    footer_h = std::max(0.82f * th.row_height, ImGui::GetFrameHeight());
    // The list takes what is left after the footer is set aside. The window has no scrollbar of
    // its own, so a taller list would push the footer out of view.
    list_h = ImGui::GetContentRegionAvail().y - (2.0f * th.space_sm + footer_h);
  } else {
    list_h = ImGui::GetContentRegionAvail().y - (ImGui::GetTextLineHeightWithSpacing() + th.space_lg + 2.0f);
  }

  const float win_w = ImGui::GetWindowWidth();
  char title[256];
  if (win_w >= two_pane_from) {
    const float left_w = touch ? std::clamp(0.2f * win_w, 280.0f, 520.0f) : 190.0f;
    // Drawn before the items, so that a section picked here is the one whose items appear this
    // frame. EndChild has to follow even when BeginChild returns false.
    if (ImGui::BeginChild("##sections", ImVec2(left_w, list_h), ImGuiChildFlags_Borders))
      draw_sections(ui, th, false);
    ImGui::EndChild();
    ImGui::SameLine();
    if (ImGui::BeginChild("##items", ImVec2(0, list_h), ImGuiChildFlags_Borders)) {
      // The section list stays visible beside the items, so Back is needed only inside a folder.
      if (ui->folder[0]) {
        if (ImGui::SmallButton("< Back")) recomp_runtime_ui_leave_folder(ui);
        ImGui::SameLine();
      }
      recomp_runtime_ui_page_title(ui, title, sizeof title);
      ImGui::TextColored(col(th.link), "%s", title);
      ImGui::Separator();
      draw_items(ui, th, touch);
    }
    ImGui::EndChild();
  } else {
    if (ImGui::BeginChild("##content", ImVec2(0, list_h), ImGuiChildFlags_Borders)) {
      if (ui->in_section) {
        if (ImGui::SmallButton("< Back")) {
          // Back goes up one level at a time, the folder first and then the section. This branch
          // is already chosen, so a change to in_section takes effect on the layout from the next
          // frame.
          if (ui->folder[0])
            recomp_runtime_ui_leave_folder(ui);
          else
            recomp_runtime_ui_leave_section(ui);
        }
        ImGui::SameLine();
        recomp_runtime_ui_page_title(ui, title, sizeof title);
        ImGui::TextUnformatted(title);
        ImGui::Separator();
        draw_items(ui, th, touch);
      } else {
        draw_sections(ui, th, true);
      }
    }
    ImGui::EndChild();
  }

  ImGui::Separator();
  if (touch) {
    ImGui::TextDisabled("Tap a section or setting");
  } else {
    ImGui::TextDisabled("%s  Select    %s  Back    D-pad / Arrows  Navigate",
                        ui->desc.select_label ? ui->desc.select_label : "Select",
                        ui->desc.back_label ? ui->desc.back_label : "Back");
  }
  if (ui->status_frames > 0) {
    ImGui::SameLine();
    ImGui::TextColored(col(th.link), "%s", ui->status);
    // Counted here, after the text is drawn, so a message uses up its time only while this window
    // is shown.
    count_down_status(ui, io.DeltaTime);
  }
  ImGui::SameLine();
  float resume_w = ImGui::CalcTextSize("Resume").x + 2.0f * th.space_lg;
  if (touch) resume_w = std::max(resume_w, 320.0f);
  ImGui::SetCursorPosX(right_edge_x() - resume_w);
  if (ImGui::Button("Resume", ImVec2(resume_w, footer_h))) recomp_runtime_ui_close(ui);
}

}  // namespace

// The early returns come before the first style push, so pushes and pops balance on every path.
void recomp_runtime_ui_render_imgui(RecompRuntimeUi* ui) {
  if (!ui || !ImGui::GetCurrentContext()) return;
  if (!ui->open) {
    if (recomp_runtime_ui_toast_visible(ui)) draw_toast(ui, launcher_theme_by_name(ui->desc.theme));
    return;
  }
  // A copy, so the touch scaling below starts from the plain theme each frame instead of building
  // up.
  LauncherTheme th = launcher_theme_by_name(ui->desc.theme);
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  if (display.x <= 0.0f || display.y <= 0.0f) return;

  // Rounds to the nearest step, so 0.5 becomes 128. Nothing clamps the result, so backdrop_dim has
  // to lie between 0 and 1.
  const int dim = static_cast<int>(ui->backdrop_dim * 255.0f + 0.5f);
  ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), display, IM_COL32(0, 0, 0, dim));

  const bool touch = (ui->desc.layout_flags & kRecompRuntimeUiLayoutTouch) != 0;
  const float m = std::min(display.x, display.y);
  float margin, max_w, max_h, two_pane_from;
  if (touch) {
    // Finger-sized rows: every spacing scales with the row height.
    const float u = std::clamp(0.085f * m, 92.0f, 124.0f);
    // After scaling, row_height equals u. With a shorter side of 1200 that is 102, and the
    // spacings and radii grow by the same factor.
    const float k = u / th.row_height;
    th.space_sm *= k;
    th.space_md *= k;
    th.space_lg *= k;
    th.radius_sm *= k;
    th.radius_lg *= k;
    th.row_height *= k;
    margin = std::max(0.025f * m, 20.0f);
    max_w = display.x;
    max_h = display.y;
    two_pane_from = 900.0f;
  } else {
    margin = 24.0f;
    max_w = 780.0f;
    max_h = 680.0f;
    two_pane_from = 640.0f;
  }
  ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // On a 1280 by 720 display the desktop window is 780 by 672: the width meets its cap and the
  // height is the display less both margins. The touch caps equal the display, so there the
  // margins alone decide.
  ImGui::SetNextWindowSize(ImVec2(std::min(display.x - 2.0f * margin, max_w), std::min(display.y - 2.0f * margin, max_h)),
                           ImGuiCond_Always);

  const ImGuiStyle& style = ImGui::GetStyle();
  const float bar = touch ? std::max(1.5f * th.space_lg, 30.0f) : style.ScrollbarSize;
  const float grab = touch ? std::max(1.5f * th.space_lg, 30.0f) : style.GrabMinSize;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, th.radius_lg);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, th.radius_sm);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, th.radius_sm);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(th.space_lg, th.space_lg));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(th.space_sm, th.space_sm));
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, bar);
  ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, grab);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, col(th.background, 0.98f * ui->backdrop_opacity));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, col(th.panel, 0.96f * ui->backdrop_opacity));
  ImGui::PushStyleColor(ImGuiCol_Border, col(th.border));
  ImGui::PushStyleColor(ImGuiCol_Text, col(th.text));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, col(th.muted_text));
  ImGui::PushStyleColor(ImGuiCol_Header, col(th.hover));
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, col(th.panel_raised));
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, col(th.accent_dark));
  ImGui::PushStyleColor(ImGuiCol_Button, col(th.control));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(th.hover));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(th.accent_dark));

  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                           ImGuiWindowFlags_NoSavedSettings;
  // Navigation belongs to the host except while a text field wants keys.
  if (!ui->text_editing) flags |= ImGuiWindowFlags_NoNavInputs;
  if (ImGui::Begin("##recomp-runtime-ui", nullptr, flags)) draw_window(ui, th, touch, m, two_pane_from);
  ImGui::End();
  // Popped before the toast is drawn, since draw_toast pushes a style of its own.
  ImGui::PopStyleColor(kPushedColors);
  ImGui::PopStyleVar(kPushedVars);
  if (recomp_runtime_ui_toast_visible(ui)) draw_toast(ui, th);
}
