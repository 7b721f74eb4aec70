/*
 * Draws the display settings as rows over the launcher model: each frame reads the current
 * settings, and a changed control calls a launcher_model function or, for a few options, writes
 * the setting directly. draw_display_controls puts the graphics preset first and then draws one of
 * two row sets, extended_rows or compact_rows, as video_card_extended decides. Both sets share
 * small row functions, several of which draw nothing when the model does not offer their option.
 * The only state is in the model, so a change made by one row is visible to the rows drawn after
 * it.
 */
#include "launcher/ui/settings/launcher_display_card.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/ui/common/launcher_pick.h"
#include "launcher/ui/settings/launcher_settings_rows.h"
#include "launcher/ui/settings/launcher_shader_presets.h"

// scale_row, fullscreen_row and run_ahead_row pass the lengths of these tables as plain numbers,
// so adding an entry means changing the count there as well.
const SettingsChoice kScaleChoices[6] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
const SettingsChoice kFullscreenChoices[3] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
const SettingsChoice kRunAheadChoices[5] = {{0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};

namespace {

constexpr const char* kFrameBlendTip =
    "Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n(thrusters, explosions) "
    "as a CRT would; costs a\nlittle motion ghosting.";
constexpr const char* kRunAheadTip =
    "Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame of depth\ncosts "
    "one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off during netplay,\nwhere a peer's "
    "input cannot be predicted.";

// Acts on the last item submitted, so it has to come right after the widget it explains. ImGui
// reports a disabled item as not hovered unless when_disabled adds the flag for it. The text goes
// through "%s", so a percent sign in it is harmless.
void delayed_tip(const char* text, bool when_disabled = false) {
  ImGuiHoveredFlags flags = ImGuiHoveredFlags_DelayNormal;
  if (when_disabled) flags |= ImGuiHoveredFlags_AllowWhenDisabled;
  if (ImGui::IsItemHovered(flags)) ImGui::SetTooltip("%s", text);
}

// Shows the current value as the button's text and returns true on a click; the caller then moves
// the model on. The text is also the button's ImGui ID, so two rows that both read "Off" would
// clash unless one is drawn inside its own PushID.
bool cycle_row(const LauncherTheme& th, const char* label, const char* value, float width = 150) {
  settings_row_label(th, label);
  settings_row_control(th, width);
  return ImGui::Button(value, ImVec2(width, 30));
}

// The checkbox flips only the by-value parameter, so true means the caller still has to change the
// setting. A positive reserved widens the control column, as with 150, which lines the box up with
// the rows that have wide controls.
bool check_row(const LauncherTheme& th, const char* label, const char* id, bool on, float reserved = 0) {
  settings_row_label(th, label);
  settings_row_control(th, reserved > 0 ? reserved : ImGui::GetFrameHeight());
  return ImGui::Checkbox(id, &on);
}

void muted_wrapped(const LauncherTheme& th, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, launcher_theme_color(th, kThemeTextMuted));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

// A stored scale below 2, including 0 or a negative number, is shown as 1x.
int shown_scale(const LauncherModel* m) { return m->settings.window_scale < 2 ? 1 : m->settings.window_scale; }

void scale_row(LauncherModel* m, const LauncherTheme& th) {
  const int v = settings_combo_row("Window scale", th, "##window_scale", kScaleChoices, 6, shown_scale(m));
  // Compared with the shown scale and not the stored one, so drawing a stored 0 as 1x does not
  // write 1 back to the settings.
  if (v != shown_scale(m)) launcher_model_set_scale(m, v);
}

void fullscreen_row(LauncherModel* m, const LauncherTheme& th) {
  const int v = settings_combo_row("Fullscreen", th, "##fullscreen", kFullscreenChoices, 3, m->settings.fullscreen);
  if (v != m->settings.fullscreen) launcher_model_set_fullscreen(m, v);
}

void run_ahead_row(LauncherModel* m, const LauncherTheme& th) {
  if (!m->run_ahead_offered) return;
  const int v = settings_combo_row("Run-ahead", th, "##run_ahead", kRunAheadChoices, 5, m->settings.run_ahead);
  // Placed before the model call so that the tip still refers to the combo just drawn.
  delayed_tip(kRunAheadTip);
  if (v != m->settings.run_ahead) launcher_model_set_run_ahead(m, v);
}

void layout_row(LauncherModel* m, const LauncherTheme& th) {
  if (m->layout_count <= 0) return;
  ImGui::PushID("screen_layout");
  if (cycle_row(th, "Screen layout", launcher_model_display_layout_label(m), 180)) launcher_model_cycle_display_layout(m);
  ImGui::PopID();
}

// Draws exactly one filter row: the scaling filter if offered, else texture filtering in the
// extended set, else the plain linear switch. The compact set needs no texture filtering case,
// because video_card_extended is true whenever that option is offered.
void filter_rows(LauncherModel* m, const LauncherTheme& th, bool extended) {
  if (m->sharp_fractional_offered) {
    if (cycle_row(th, "Scaling filter", launcher_model_scaling_filter_label(m), extended ? 150 : 180))
      launcher_model_cycle_scaling_filter(m);
  } else if (extended && m->texture_filter_offered) {
    if (cycle_row(th, "Texture filtering", launcher_model_texture_filter_label(m))) launcher_model_toggle_texture_filter(m);
  } else if (check_row(th, "Linear filtering", "##filter", m->settings.linear_filtering != 0)) {
    launcher_model_toggle_filter(m);
  }
}

void frame_blend_row(LauncherModel* m, const LauncherTheme& th) {
  if (!m->frame_blend_offered) return;
  if (check_row(th, "Frame blending", "##frame_blend", m->settings.frame_blend != 0)) launcher_model_toggle_frame_blend(m);
  delayed_tip(kFrameBlendTip);
}

void affine_row(LauncherModel* m, const LauncherTheme& th) {
  // The offer is tested first, so the row is not drawn at all without it. The same order is used
  // in the other one-line rows.
  if (m->affine_filter_offered &&
      check_row(th, "Affine background smoothing", "##affine_filter", m->settings.affine_filter != 0))
    launcher_model_toggle_affine_filter(m);
}

void extended_rows(LauncherModel* m, const LauncherTheme& th) {
  // A window size choice replaces the scale row, so the card shows one or the other.
  if (m->window_size_offered) {
    if (cycle_row(th, "Window size", launcher_model_window_size_label(m))) launcher_model_cycle_window_size(m);
  } else {
    scale_row(m, th);
  }
  if (m->integer_scale_offered && check_row(th, "Integer scaling", "##intscale", m->settings.integer_scale != 0))
    launcher_model_toggle_integer_scale(m);
  if (launcher_model_renderer_offered(m)) {
    settings_row_label(th, "Renderer");
    settings_row_control(th, 150);
    ImGui::SetNextItemWidth(150);
    if (ImGui::BeginCombo("##renderer", launcher_model_renderer_label(m))) {
      for (int i = 0; i < launcher_model_renderer_count(m); i++) {
        const char* label = launcher_model_renderer_label_at(m, i);
        // Unnamed renderers are skipped, but i still counts them, so the index stored is the
        // model's own and not the position in the visible list.
        if (!label || !*label) continue;
        ImGui::PushID(i);
        if (ImGui::Selectable(label, i == m->settings.renderer_index)) launcher_model_set_renderer(m, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    delayed_tip(launcher_model_renderer_label(m));
    const char* note = launcher_model_renderer_note(m);
    if (note && *note) ImGui::TextColored(launcher_theme_color(th, kThemeTextMuted), "%s", note);
  }
  if (launcher_model_internal_resolution_offered(m)) {
    settings_row_label(th, "Internal resolution");
    settings_row_control(th, 150);
    ImGui::SetNextItemWidth(150);
    if (ImGui::BeginCombo("##internal_resolution", launcher_model_internal_resolution_label(m))) {
      // Read once before the loop, so the mark stays on the old entry for this frame even when
      // another is picked.
      const int current = launcher_model_internal_resolution_index(m);
      for (int i = 0; i < launcher_model_internal_resolution_count(m); i++) {
        const char* label = launcher_model_internal_resolution_label_at(m, i);
        if (!label || !*label) continue;
        ImGui::PushID(i);
        if (ImGui::Selectable(label, i == current)) launcher_model_set_internal_resolution(m, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    delayed_tip(
        "Renders the game at this height, not an upscale.\nCost grows with the square of the scale.\nMatch display "
        "uses your monitor's full resolution.\nApplies when the game starts.\nNetplay: your view only; other players "
        "are unaffected.");
    const char* note = launcher_model_internal_resolution_note(m);
    if (note && *note) muted_wrapped(th, note);
  } else if (m->supersampling_offered) {
    // Reached only when no internal resolution is offered, so the two ways of choosing a render
    // size do not appear together.
    ImGui::PushID("supersampling");
    if (cycle_row(th, "Supersampling", launcher_model_supersampling_label(m))) launcher_model_cycle_supersampling(m);
    delayed_tip(
        "Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present quality via GPU "
        "FBO;\nCPU VRAM authority stays at 1x for snaps/digests.");
    ImGui::PopID();
  }
  // The row needs both the offer and fitting settings. It is tested after the renderer and
  // resolution rows, so a choice made there counts at once.
  if (m->dynamic_resolution_offered && m->settings.renderer_index == 1 && m->settings.internal_resolution != 1) {
    if (check_row(th, "Dynamic resolution", "##dynamic_resolution", m->settings.dynamic_resolution != 0, 150))
      m->settings.dynamic_resolution = m->settings.dynamic_resolution ? 0 : 1;
    delayed_tip("Steps down when the game misses frame budgets, then returns to full resolution when there is room.");
    if (m->settings.dynamic_resolution) {
      static const SettingsChoice kMins[4] = {{1, "Native"}, {720, "720p"}, {1080, "1080p"}, {1440, "1440p"}};
      // A stored 900, for example, shows as 720p with that entry marked, and stays 900 until the
      // user picks an entry.
      const int v = m->settings.dynamic_resolution_min;
      // Any value but the three others reads as 720p; it is kept until chosen.
      const int shown = v == 1 || v == 1080 || v == 1440 ? v : 720;
      settings_row_label(th, "Lowest resolution");
      settings_row_control(th, 150);
      ImGui::SetNextItemWidth(150);
      const char* preview = shown == 1 ? "Native" : shown == 1080 ? "1080p" : shown == 1440 ? "1440p" : "720p";
      if (ImGui::BeginCombo("##dynamic_resolution_min", preview)) {
        for (const SettingsChoice& c : kMins)
          if (ImGui::Selectable(c.label, c.value == shown)) m->settings.dynamic_resolution_min = c.value;
        ImGui::EndCombo();
      }
    }
  }
  fullscreen_row(m, th);
  layout_row(m, th);
  draw_aspect_row(m, th);
  filter_rows(m, th, true);
  frame_blend_row(m, th);
  if (m->aa_offered) {
    ImGui::PushID("antialiasing");
    if (cycle_row(th, "Antialiasing", launcher_model_aa_label(m))) launcher_model_cycle_aa(m);
    ImGui::PopID();
  }
  if (m->fmv_filter_offered) {
    ImGui::PushID("fmv_filter");
    // With antialiasing offered but set to 0 samples, the FMV row is disabled and reads "Nearest"
    // while the stored filter is left alone, so it returns when antialiasing is turned on again.
    const bool hard = m->aa_offered && m->settings.aa_samples == 0;
    ImGui::BeginDisabled(hard);
    if (cycle_row(th, "FMV filtering", hard ? "Nearest" : launcher_model_fmv_filter_label(m)))
      launcher_model_cycle_fmv_filter(m);
    ImGui::EndDisabled();
    // The row is disabled in this case, so the tip has to ask for hover on disabled items to be
    // seen.
    if (hard) delayed_tip("Antialiasing is off, so video is presented with hard pixels.", true);
    ImGui::PopID();
  }
  affine_row(m, th);
  draw_shader_row(m, th);
  if (m->perspective_texturing_offered) {
    if (check_row(th, "Perspective textures", "##persptex", m->settings.perspective_texturing != 0))
      launcher_model_toggle_perspective_texturing(m);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip(
          "Interpolates textures with perspective, which stops large floors and walls from warping as the camera "
          "moves.\n\nApplied only to polygons the runtime can prove came from the 3D pipeline, so 2D art and menus "
          "are left alone.");
  }
  if (m->screen_kind_offered && cycle_row(th, "Screen model", launcher_model_screen_kind_label(m), 220))
    launcher_model_cycle_screen_kind(m);
  if (m->scanlines_offered) {
    settings_row_label(th, "Scanlines");
    ImGui::SameLine(0, launcher_theme_size(th, kThemeGapColumn));
    bool on = m->settings.scanlines != 0;
    if (ImGui::Checkbox("##scanlines", &on)) launcher_model_toggle_scanlines(m);
    delayed_tip(
        "Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline pitch; "
        "cleanest when the\nwindow is at least twice the console's line count tall.");
    // The strength is offered only while scanlines are on; the setting is read again here, after
    // the checkbox has had its chance to change it.
    if (m->settings.scanlines) {
      settings_row_label(th, "Scanline strength");
      ImGui::SameLine(0, launcher_theme_size(th, kThemeGapColumn));
      ImGui::PushID("scanline_strength");
      ImGui::SetNextItemWidth(150);
      int pct = launcher_model_scanline_strength_pct(m);
      if (ImGui::SliderInt("##scanline_strength", &pct, 1, 100, "%d%%")) launcher_model_set_scanline_strength_pct(m, pct);
      ImGui::PopID();
    }
  }
  // Needs a renderer index other than 0. The presentation target below also needs interpolation to
  // be switched on.
  if (m->frame_interp_offered && m->settings.renderer_index != 0) {
    if (check_row(th, "Frame interpolation", "##fi", m->settings.frame_interp != 0)) launcher_model_toggle_frame_interp(m);
    if (m->settings.frame_interp && cycle_row(th, "Presentation target", launcher_model_interp_fps_label(m)))
      launcher_model_cycle_interp_fps(m);
  }
  if (m->vsync_offered) {
    settings_row_label(th, "VSync");
    settings_row_control(th, 150);
    ImGui::SetNextItemWidth(150);
    if (ImGui::BeginCombo("##vsync_mode", launcher_model_vsync_label(m))) {
      // The stored numbers do not follow the order of the list: 2 is off, 1 is on and 3 is
      // adaptive. compact_rows relies on 2 meaning off.
      static const SettingsChoice kModes[3] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}};
      for (const SettingsChoice& c : kModes)
        if (ImGui::Selectable(c.label, m->settings.vsync == c.value)) launcher_model_set_vsync(m, c.value);
      ImGui::EndCombo();
    }
    delayed_tip(
        "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest display "
        "latency, may tear.\nAdaptive: vsync while the game keeps up, immediate when it drops below the refresh "
        "rate.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not run the game "
        "fast.");
  }
  if (m->skip_fmv_offered && check_row(th, "Skip FMVs", "##skipfmv", m->settings.skip_fmv != 0))
    launcher_model_toggle_skip_fmv(m);
  if (m->rewind_offered) {
    if (check_row(th, "Rewind", "##rewind_enabled", m->settings.rewind_enabled != 0))
      launcher_model_toggle_rewind_enabled(m);
    delayed_tip(
        "Preview earlier moments and continue from one (F8, or Select+R3).\nTurning rewind off clears the stored "
        "history.");
    // The buffer and interval rows stay visible but cannot be changed while rewind is off. Their
    // tips do not ask for disabled hover, so they too show only while it is on.
    ImGui::BeginDisabled(!m->settings.rewind_enabled);
    if (cycle_row(th, "Rewind buffer", launcher_model_rewind_depth_label(m))) launcher_model_cycle_rewind_depth(m);
    delayed_tip(
        "How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nKeeping more history uses more "
        "memory.\nTakes effect on the next launch.");
    if (cycle_row(th, "Rewind interval", launcher_model_rewind_interval_label(m))) launcher_model_cycle_rewind_interval(m);
    delayed_tip(
        "Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nSmaller intervals give finer control when choosing a "
        "moment.\nTakes effect on the next launch.");
    ImGui::EndDisabled();
  }
  run_ahead_row(m, th);
  if (m->hdpack_offered) {
    bool on = m->settings.hdpack_enabled != 0;
    if (ImGui::Checkbox("HD textures", &on)) launcher_model_toggle_hdpack(m);
    ImGui::SameLine(0, 14);
    // Finds the last part of the path to show, accepting both kinds of slash. The p[1] test
    // ignores a slash at the very end, so "packs/hd/" gives "hd/" and not an empty text.
    const char* dir = m->settings.hdpack_dir;
    const char* last = dir;
    for (const char* p = dir; *p; p++)
      if ((*p == '/' || *p == '\\') && p[1]) last = p + 1;
    char shown[192];
    elide_left(dir[0] ? last : "(none selected)", ImGui::GetContentRegionAvail().x, shown, sizeof shown);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(launcher_theme_color(th, kThemeTextMuted), "%s", shown);
    // Only the last part of the path is shown, so the tip gives the whole of it.
    if (dir[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", dir);
  }
}

// The set for models that offer none of the options tested in video_card_extended. It differs in a
// few controls, such as a checkbox for VSync in place of the combo, and adds the render thread
// group.
void compact_rows(LauncherModel* m, const LauncherTheme& th) {
  scale_row(m, th);
  if (launcher_model_render_pipeline_offered(m)) {
    // A reference, so the toggles in this block change the model's settings in place without going
    // through a launcher_model function.
    RecompLauncherCSettings& s = m->settings;
    if (check_row(th, "Render thread", "##render_thread", s.render_thread != 0, 150)) s.render_thread = !s.render_thread;
    delayed_tip(
        "Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you see stutter or "
        "glitches. Applies at next launch.");
    // Asked after the render thread checkbox, which may have just changed the setting. The tips
    // inside this block pass true so that they can explain the dependency while the rows are
    // disabled.
    ImGui::BeginDisabled(!launcher_model_render_pipeline_children_enabled(m));
    if (check_row(th, "Present thread", "##present_thread", s.present_thread != 0, 150))
      s.present_thread = !s.present_thread;
    delayed_tip(
        "Shows finished frames from another thread so waiting for the display never stalls drawing.\nNeeds Render "
        "thread. Applies at next launch.",
        true);
    if (check_row(th, "Smooth motion", "##frame_generation", s.frame_generation != 0, 150))
      s.frame_generation = !s.frame_generation;
    delayed_tip(
        "Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up to one frame "
        "of delay. Needs Render thread. Applies at next launch.",
        true);
    ImGui::EndDisabled();
  }
  fullscreen_row(m, th);
  layout_row(m, th);
  draw_aspect_row(m, th);
  if (m->integer_scale_offered && check_row(th, "Integer scaling", "##intscale", m->settings.integer_scale != 0))
    launcher_model_toggle_integer_scale(m);
  filter_rows(m, th, false);
  affine_row(m, th);
  frame_blend_row(m, th);
  run_ahead_row(m, th);
  if (m->vsync_offered) {
    // Everything except 2 counts as on, so a stored 3 (adaptive) also shows as ticked here.
    if (check_row(th, "VSync", "##vsync", m->settings.vsync != 2)) launcher_model_toggle_vsync(m);
    delayed_tip(
        "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest display "
        "latency, may tear.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not "
        "run the game fast.");
  }
  draw_shader_row(m, th);
  if (m->hdpack_offered) {
    bool on = m->settings.hdpack_enabled != 0;
    if (ImGui::Checkbox("HD texture pack", &on)) launcher_model_toggle_hdpack(m);
    ImGui::SameLine(0, 14);
    // What remains after the Browse button and the inner spacing, but at least 50, so a narrow
    // card still shows part of the path.
    const float fit = std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - ImGui::GetStyle().ItemInnerSpacing.x);
    char shown[192];
    elide_left(m->settings.hdpack_dir[0] ? m->settings.hdpack_dir : "(not set)", fit, shown, sizeof shown);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(launcher_theme_color(th, kThemeTextMuted), "%s", shown);
    settings_row_control(th, 78);
    if (ImGui::Button("Browse", ImVec2(78, 30))) {
      // A null path keeps the current folder. The callback captures the model pointer itself, so
      // the model has to outlive it.
      ui_pick_folder(m, "Select HD pack folder (contains hires.txt)", [m](const char* path) {
        if (path) launcher_model_set_hdpack_dir(m, path);
      });
    }
  }
}

}  // namespace

// Returns the picked value, or current when nothing was picked, so callers detect a change by
// comparing the two. It writes nothing itself.
int settings_combo_row(const char* label, const LauncherTheme& th, const char* id, const SettingsChoice* choices,
                       int count, int current) {
  // Stays empty when current matches no choice. A window scale of 7, for instance, shows a blank
  // box and is returned unchanged.
  const char* preview = "";
  for (int i = 0; i < count; i++)
    if (choices[i].value == current) {
      preview = choices[i].label;
      break;
    }
  settings_row_label(th, label);
  settings_row_control(th, 150);
  ImGui::SetNextItemWidth(150);
  int result = current;
  if (ImGui::BeginCombo(id, preview)) {
    for (int i = 0; i < count; i++)
      if (ImGui::Selectable(choices[i].label, choices[i].value == current)) result = choices[i].value;
    ImGui::EndCombo();
  }
  return result;
}

// Needs either a list of labels or a non-zero mask; without both the row is left out. An empty or
// null title falls back to "Aspect ratio".
void draw_aspect_row(LauncherModel* m, const LauncherTheme& th) {
  const bool list = m->aspect_labels && m->aspect_count > 0;
  if (!list && m->aspect_mask == 0) return;
  const char* label = m->aspect_title && *m->aspect_title ? m->aspect_title : "Aspect ratio";
  float reserved = 180;
  // The control column has to hold the button, a gap of 8 and the tag: if the tag measures 90, 278
  // is reserved.
  if (m->aspect_experimental) reserved += ImGui::CalcTextSize("EXPERIMENTAL").x + 8;
  ImGui::PushID("aspect_ratio");
  settings_row_label(th, label);
  settings_row_control(th, reserved);
  if (ImGui::Button(launcher_model_aspect_label(m), ImVec2(180, 30))) launcher_model_cycle_aspect(m);
  // Has to stay ahead of the EXPERIMENTAL text, or the tip would belong to that text and not to
  // the button.
  if (m->aspect_help && *m->aspect_help) delayed_tip(m->aspect_help);
  if (m->aspect_experimental) {
    ImGui::SameLine(0, 8);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(launcher_theme_color(th, kThemeWarning), "EXPERIMENTAL");
  }
  ImGui::PopID();
}

// One offered option from this list is enough to switch the whole card to extended_rows. Unlike
// video_card_grows, it does not check for null, so the model has to be valid.
bool video_card_extended(const LauncherModel* m) {
  return m->window_size_offered || launcher_model_renderer_offered(m) || m->supersampling_offered || m->aa_offered ||
         m->texture_filter_offered || m->screen_kind_offered || m->scanlines_offered || m->fmv_filter_offered ||
         m->frame_interp_offered || m->skip_fmv_offered || m->perspective_texturing_offered || m->rewind_offered;
}

// True when the card may need more than its basic rows. The null test has to come before
// video_card_extended, which reads the model at once.
bool video_card_grows(const LauncherModel* m) {
  if (!m) return false;
  return video_card_extended(m) || (m->aspect_labels && m->aspect_count > 0) || m->aspect_mask != 0 ||
         m->shader_offered || m->sharp_fractional_offered || m->affine_filter_offered || m->frame_blend_offered ||
         m->vsync_offered || m->run_ahead_offered || m->layout_count > 0 || m->integer_scale_offered ||
         m->hdpack_offered;
}

void draw_quality_block(LauncherModel* m, const LauncherTheme& th) {
  if (!launcher_model_quality_offered(m)) return;
  // Called before quality_preset is read below, so the combo shows the preset as it stands after
  // this call.
  launcher_model_quality_track(m);
  const float inner = ImGui::GetStyle().ItemInnerSpacing.x;
  const float combo_w = std::max(110.0f, 58.0f - inner);
  settings_row_label(th, "Graphics preset");
  // Room for the combo, the inner spacing and the Re-detect button, which is 92 wide. With a
  // spacing of 4 and a combo of 110 that makes 206.
  settings_row_control(th, inner + combo_w + 92.0f);
  const int current = m->settings.quality_preset;
  ImGui::SetNextItemWidth(combo_w);
  if (ImGui::BeginCombo("##quality_preset", current == 0 ? "Detected" : launcher_model_quality_label(current))) {
    for (int n = 1; n <= 4; n++) {
      // Preset n is bit n - 1 of the mask, so a mask of 5 offers presets 1 and 3.
      if (!(m->quality_mask & (1 << (n - 1)))) continue;
      char label[48];
      // The recommended preset gets "(detected)" after its name. PushID(n) below keeps the entry's
      // ID scope tied to the preset number.
      std::snprintf(label, sizeof label, n == m->quality_recommended ? "%s (detected)" : "%s",
                    launcher_model_quality_label(n));
      ImGui::PushID(n);
      if (ImGui::Selectable(label, current == n)) launcher_model_quality_select(m, n);
      ImGui::PopID();
    }
    // Preset 5 is the custom state: it is listed only while it is current, and disabled, because
    // it comes from changing options and not from a pick.
    if (current == 5) ImGui::Selectable(launcher_model_quality_label(5), true, ImGuiSelectableFlags_Disabled);
    ImGui::EndCombo();
  }
  delayed_tip(
      "Sets every graphics option below for your hardware.\nChange any of them and the preset becomes Custom;\nyour "
      "choices are then kept until you pick a preset again.\nDynamic resolution still steps down if a frame runs late.");
  ImGui::SameLine(0.0f, inner);
  // The button does nothing useful without a detect_quality, so it is greyed out; its tip still
  // shows because it asks for disabled hover.
  ImGui::BeginDisabled(!m->detect_quality);
  if (ImGui::Button("Re-detect", ImVec2(92.0f, 0.0f))) launcher_model_quality_redetect(m);
  ImGui::EndDisabled();
  delayed_tip("Detect this computer again and apply the preset it suits.", true);
  if (m->quality_hint && m->quality_hint[0]) {
    const int detected = m->quality_recommended;
    ImGui::PushTextWrapPos(0.0f);
    const ImVec4 muted = launcher_theme_color(th, kThemeTextMuted);
    // Only presets 1 to 4 can be named as detected. With a value outside that range the hint
    // stands alone.
    if (detected >= 1 && detected <= 4)
      ImGui::TextColored(muted, "%s %s: %s", "Detected", launcher_model_quality_label(detected), m->quality_hint);
    else
      ImGui::TextColored(muted, "%s", m->quality_hint);
    const int from = m->settings.quality_preset_before_custom;
    // Shown for the custom state only, and only if the preset it started from is known to be 1 to
    // 4. It sits inside the hint block, so without a hint this line is absent too.
    if (current == 5 && from >= 1 && from <= 4)
      ImGui::TextColored(muted, "%s %s", "Custom, based on", launcher_model_quality_label(from));
    ImGui::PopTextWrapPos();
  }
}

void draw_display_controls(LauncherModel* m, const LauncherTheme& th) {
  eyebrow_tracked("DISPLAY");
  // Drawn ahead of the option rows, so that they read the settings after a preset has been picked
  // and not before.
  draw_quality_block(m, th);
  if (video_card_extended(m)) extended_rows(m, th);
  else compact_rows(m, th);
}
