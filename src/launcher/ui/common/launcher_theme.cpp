/*
 * Puts the launcher's theme on screen: it fills a Dear ImGui style from the theme's slots and
 * draws by hand the shapes and texts that stock widgets do not offer. Hand-drawn parts take their
 * colours through launcher_theme_u32, so they fade with the style's alpha as widgets do. The
 * button, heading and mark draw at the cursor and also submit an item of matching size, since
 * draw-list calls do not move the layout. Drawing and text measuring need a running frame.
 */
#include "launcher/ui/common/launcher_theme.h"

#include <cstdio>
#include <cstring>

#include "imgui_internal.h"

// neon_cta, draw_crt_background and eyebrow_tracked dereference this without a test, so it has to
// point at a live theme before the first of them runs.
const LauncherTheme* g_th = nullptr;

namespace {

// One "…" in UTF-8.
constexpr const char kEllipsis[] = "\xE2\x80\xA6";

}  // namespace

ImVec4 launcher_theme_color(const LauncherTheme& theme, int slot) {
  const float* c = launcher_theme_rgba(theme, slot);
  return ImVec4(c[0], c[1], c[2], c[3]);
}

// `alpha` scales the slot's own alpha rather than replacing it: a slot at 0.8 with 0.5 comes out
// at 0.4 before the style's alpha.
ImU32 launcher_theme_u32(const LauncherTheme& theme, int slot, float alpha) {
  ImVec4 c = launcher_theme_color(theme, slot);
  c.w *= alpha;
  // Through the style's alpha, so a disabled block fades hand-drawn shapes too.
  return ImGui::GetColorU32(c);
}

void launcher_theme_apply_style(const LauncherTheme& theme, ImGuiStyle* style) {
  // Built as a new style and assigned whole at the end, so earlier changes to *style, such as a
  // scale, are lost and must be made afterwards.
  ImGuiStyle s;
  // Colours absent from kMap, title bars for one, keep the dark preset's values.
  ImGui::StyleColorsDark(&s);
  // The size slots are offsets from this field, so the theme's floats must stay together in slot
  // order.
  const float* f = &theme.space_xs;
  s.WindowPadding = ImVec2(f[kThemeWindowPadding], f[kThemeWindowPadding]);
  s.WindowRounding = f[kThemeWindowRounding];
  s.ChildRounding = f[kThemeWindowRounding];
  s.FramePadding = ImVec2(f[kThemeGapColumn], f[kThemeGapRow]);
  s.ItemSpacing = ImVec2(f[kThemeGapColumn], f[kThemeGapRow]);
  s.FrameRounding = f[kThemeFrameRounding];
  s.GrabRounding = f[kThemeFrameRounding];
  s.ChildBorderSize = 1.0f;
  s.FrameBorderSize = 1.0f;
  static const struct {
    ImGuiCol col;
    int slot;
  } kMap[] = {
      {ImGuiCol_Text, kThemeText},
      {ImGuiCol_TextDisabled, kThemeTextMuted},
      {ImGuiCol_WindowBg, kThemeBackground},
      {ImGuiCol_ChildBg, kThemeSurface},
      {ImGuiCol_PopupBg, kThemeSurface},
      {ImGuiCol_Border, kThemeBorder},
      {ImGuiCol_FrameBg, kThemeControl},
      {ImGuiCol_FrameBgHovered, kThemeControlHovered},
      {ImGuiCol_FrameBgActive, kThemeControlHovered},
      {ImGuiCol_ScrollbarBg, kThemeSurface},
      {ImGuiCol_ScrollbarGrab, kThemeBorder},
      {ImGuiCol_ScrollbarGrabHovered, kThemeControlHovered},
      {ImGuiCol_CheckMark, kThemeAccent},
      {ImGuiCol_Button, kThemeControl},
      {ImGuiCol_ButtonHovered, kThemeControlHovered},
      {ImGuiCol_ButtonActive, kThemeAccent},
      {ImGuiCol_Header, kThemeControlHovered},
      {ImGuiCol_HeaderHovered, kThemeControlHovered},
      {ImGuiCol_HeaderActive, kThemeAccent},
      {ImGuiCol_Separator, kThemeBorder},
      {ImGuiCol_TextLink, kThemeHighlight},
      {ImGuiCol_NavCursor, kThemeFocus},
  };
  for (const auto& m : kMap) s.Colors[m.col] = launcher_theme_color(theme, m.slot);
  *style = s;
}

bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool arrow) {
  const LauncherTheme& th = *g_th;
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const ImVec2 q(p.x + size.x, p.y + size.y);
  // Stays open until the last shape is drawn, because the colours pick up the disabled fade when
  // they are computed.
  if (!enabled) ImGui::BeginDisabled();
  const bool pressed = ImGui::InvisibleButton(id, size, ImGuiButtonFlags_EnableNav);
  const bool hovered = enabled && ImGui::IsItemHovered();
  const bool focused = ImGui::IsItemFocused();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float a = hovered ? 0.16f : 0.1f;
  const float r = launcher_theme_size(th, kThemeFrameRounding);

  // The glow: six widening layers, the outermost faintest. The disabled
  // block fades each layer, but layers laid over each other add up to nearly
  // full colour again: a disabled button keeps only its face (one layer), so
  // it fades as much as a disabled widget beside it.
  if (enabled) {
    for (int i = 0; i < 6; i++) {
      // At rest, with a at 0.1, the first layer reaches 12 pixels out at about 0.017 and the last
      // 2 pixels at the full 0.1.
      const float grow = static_cast<float>(12 - 2 * i);
      const float layer = a * static_cast<float>(i + 1) / 6.0f;
      dl->AddRectFilled(ImVec2(p.x - grow, p.y - grow), ImVec2(q.x + grow, q.y + grow),
                        launcher_theme_u32(th, kThemeAccent, layer), r + grow);
    }
    dl->AddRectFilled(p, q, launcher_theme_u32(th, kThemeAccentDeep), r);
  }
  dl->PushClipRect(p, q, true);
  const ImU32 top = launcher_theme_u32(th, kThemeAccent);
  const ImU32 bottom = launcher_theme_u32(th, kThemeAccentDeep);
  dl->AddRectFilledMultiColor(p, q, top, top, bottom, bottom);
  dl->PopClipRect();
  dl->AddRect(p, q, launcher_theme_u32(th, kThemeAccent, hovered ? 0.9f : 0.5f), r, 0, 1.0f);
  if (focused) {
    dl->AddRect(ImVec2(p.x - 2, p.y - 2), ImVec2(q.x + 2, q.y + 2), launcher_theme_u32(th, kThemeFocus), r + 2, 0,
                launcher_theme_size(th, kThemeFocusRing));
  }

  const ImU32 ink = launcher_theme_u32(th, kThemeOnAccent);
  const float text_w = ImGui::CalcTextSize(label).x;
  const float cy = p.y + size.y * 0.5f;
  const float text_y = cy - ImGui::GetTextLineHeight() * 0.5f;
  if (arrow) {
    // 21 is the 11-wide triangle plus a gap of 10. With size.x 200 and text 79 wide, x0 is 50 in,
    // the text runs from 71 to 150, and 50 stay free on the right.
    const float x0 = p.x + (size.x - (21.0f + text_w)) * 0.5f;
    dl->AddTriangleFilled(ImVec2(x0, cy - 6.05f), ImVec2(x0, cy + 6.05f), ImVec2(x0 + 11.0f, cy), ink);
    dl->AddText(ImVec2(x0 + 21.0f, text_y), ink, label);
  } else {
    dl->AddText(ImVec2(p.x + (size.x - text_w) * 0.5f, text_y), ink, label);
  }
  if (!enabled) ImGui::EndDisabled();
  return enabled && pressed;
}

void draw_crt_background(ImVec2 position, ImVec2 size) {
  const LauncherTheme& th = *g_th;
  ImDrawList* bg = ImGui::GetBackgroundDrawList();
  const ImU32 edge = launcher_theme_u32(th, kThemeBackground);
  const ImU32 mid = launcher_theme_u32(th, kThemeBackgroundMid);
  // Two gradients meet here: a height of 1000 turns from edge to mid colour over the first 420
  // pixels and back over the other 580.
  const float split = position.y + size.y * 0.42f;
  const float right = position.x + size.x;
  const float bottom = position.y + size.y;
  bg->AddRectFilledMultiColor(position, ImVec2(right, split), edge, edge, mid, mid);
  bg->AddRectFilledMultiColor(ImVec2(position.x, split), ImVec2(right, bottom), mid, mid, edge, edge);
  const ImU32 glow = launcher_theme_u32(th, kThemeAccent, 0.1f);
  // The accent at zero alpha, not plain transparent black, so the glow fades out without darkening
  // on its way.
  const ImU32 clear = launcher_theme_u32(th, kThemeAccent, 0.0f);
  bg->AddRectFilledMultiColor(position, ImVec2(right, position.y + 90.0f), glow, glow, clear, clear);
  if (th.crt_scanlines) {
    // Over every window and dialog, so the whole screen reads as one tube.
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    const ImU32 line = launcher_theme_u32(th, kThemeScanline);
    for (float y = position.y; y < bottom; y += 3.0f) fg->AddRectFilled(ImVec2(position.x, y), ImVec2(right, y + 1.0f), line);
  }
}

void eyebrow_tracked(const char* text) {
  const LauncherTheme& th = *g_th;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight();
  const ImU32 col = launcher_theme_u32(th, kThemeHighlight);
  dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * h), ImVec2(p.x + 3.0f, p.y + 0.9f * h), col, 1.5f);
  float x = p.x + 10.0f;
  // Goes byte by byte to widen the gaps, so the text has to be plain ASCII; a longer UTF-8
  // character would be split.
  for (const char* c = text ? text : ""; *c; c++) {
    const char one[2] = {*c, 0};
    dl->AddText(ImVec2(x, p.y), col, one);
    x += ImGui::CalcTextSize(one).x + 2.2f;
  }
  ImGui::Dummy(ImVec2(x - p.x, h));
  ImGui::Spacing();
}

void state_mark(bool ok, const LauncherTheme& theme) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float h = ImGui::GetTextLineHeight();
  const float cy = p.y + h * 0.5f;
  const ImU32 col = launcher_theme_u32(theme, ok ? kThemeSuccess : kThemeWarning);
  if (ok) {
    // The points are shares of the line height, so the mark grows with the font: at h = 20 the
    // tick runs through x 3.2, 8 and 16.8.
    const ImVec2 pts[3] = {ImVec2(p.x + 0.16f * h, cy), ImVec2(p.x + 0.40f * h, cy + 0.26f * h),
                           ImVec2(p.x + 0.84f * h, cy - 0.26f * h)};
    dl->AddPolyline(pts, 3, col, 0, 2.0f);
  } else {
    dl->AddLine(ImVec2(p.x + 0.22f * h, cy - 0.24f * h), ImVec2(p.x + 0.78f * h, cy + 0.24f * h), col, 2.0f);
    dl->AddLine(ImVec2(p.x + 0.78f * h, cy - 0.24f * h), ImVec2(p.x + 0.22f * h, cy + 0.24f * h), col, 2.0f);
  }
  ImGui::Dummy(ImVec2(h, h));
}

char* elide_left(const char* text, float max_width, char* out, size_t out_size) {
  if (!out || out_size == 0) return out;
  if (!text) text = "";
  if (ImGui::CalcTextSize(text).x <= max_width) {
    std::snprintf(out, out_size, "%s", text);
    return out;
  }
  const size_t len = std::strlen(text);
  char candidate[320];
  // The first fit is the longest tail that fits. With every glyph 10 pixels wide and 80 to fill,
  // "/roms/a.bin" loses 4 bytes and shows as the ellipsis and "s/a.bin".
  for (size_t drop = 1; drop < len; drop++) {
    std::snprintf(candidate, sizeof candidate, "%s%s", kEllipsis, text + drop);
    if (ImGui::CalcTextSize(candidate).x <= max_width) {
      std::snprintf(out, out_size, "%s", candidate);
      return out;
    }
  }
  std::snprintf(out, out_size, "%s", kEllipsis);
  return out;
}

// Call right after drawing the notice, since ScrollToItem acts on the last item. A new text is
// kept in view for three frames; after that the user can scroll away from it.
void keep_notice_in_view(NoticeInView* state, const char* text) {
  if (!state || !text) return;
  if (state->shown != text) {
    state->shown = text;
    state->frames = 3;
  }
  if (state->frames <= 0) return;
  state->frames--;
  ImGui::ScrollToItem(ImGuiScrollFlags_KeepVisibleEdgeY);
}

void move_cursor_to(ImVec2 screen_pos) {
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  ImGui::SetCursorScreenPos(ImVec2(screen_pos.x, screen_pos.y - spacing));
  // The empty item adds one ItemSpacing.y, which was taken off above: for y = 100 and spacing 8
  // the cursor goes to 92 and ends at 100.
  ImGui::Dummy(ImVec2(0.0f, 0.0f));
}
