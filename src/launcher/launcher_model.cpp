/*
 * Builds the launcher's state from the game's descriptor and the stored settings, and writes the
 * result back when the launcher is done. launcher_model_init copies the descriptor, brings the
 * settings into range in three passes, picks the starting medium and then derives the setup and
 * toolchain state, each stage reading what earlier ones stored. launcher_model_commit hands the
 * settings back and remembers a playable ROM in small text files, which the next start reads
 * through the lm_ helpers. The remaining functions answer questions about the model or keep single
 * settings within what the game offers.
 */
#include "launcher/launcher_model.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "launcher/launcher_model_internal.h"
#include "services/rom_resolve.h"
#include "util/atomic_file.h"
#include "util/paths.h"
#include "util/user_file.h"

namespace {

// A list is taken only with a pointer and a positive count.
template <typename T>
void take_list(T* dst, int32_t* dst_count, T src, int32_t count) {
  // Pointer and count are cleared together, so later code may test the pointer alone: once
  // aspect_labels is set, clamping to aspect_count - 1 has a valid upper end.
  if (src && count > 0) {
    *dst = src;
    *dst_count = count;
  } else {
    *dst = nullptr;
    *dst_count = 0;
  }
}

bool in_set(int v, std::initializer_list<int> set) {
  for (int x : set)
    if (v == x) return true;
  return false;
}

bool can_read(const char* path) { return !lm_empty(path) && user_file_readable(path, kUserRomFileMax); }

// The first line of a file without its line end (1,023 characters at most);
// false when the file cannot be read or the line is empty.
bool first_line(const char* file, char line[1024]) {
  FILE* f = user_file_fopen(file, kUserTextFileMax);
  if (!f) return false;
  const bool got = std::fgets(line, 1024, f) != nullptr;
  std::fclose(f);
  if (!got) return false;
  // Both line-end characters are stripped, so a file saved with "\r\n" gives the same path as one
  // with "\n". A line made up of nothing else ends at length 0 and counts as empty.
  size_t n = std::strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
  return n > 0;
}

// The executable's folder, where the remembered ROM is looked for and kept
// as well as in the working folder; none in a run that keeps the user's files
// in its working folder (--config), so the game finds what the launcher wrote.
// A run that keeps them there only because it cannot write the executable's
// folder still looks there (`reading`), after the working folder, and keeps
// nothing there.
bool has_exe_dir(char* dir, bool reading) {
  if (tessera_user_files_in_working_dir() && !(reading && tessera_user_files_read_beside_exe())) return false;
  char exe[kPathBufferSize];
  // The path itself is not used; the call just proves that the executable can be located before
  // get_exe_dir fills the caller's buffer, which callers size as kPathBufferSize.
  if (!tessera_exe_path(exe, sizeof exe)) return false;
  get_exe_dir(dir);
  return true;
}

void copy_descriptor(LauncherModel* m, const RecompLauncherCGame* g) {
  // Lists and tables are taken over as pointers, not duplicated, so the descriptor's arrays have
  // to outlive the model. The target must be zeroed beforehand, because several blocks below write
  // their fields only if the descriptor offers something.
  lm_copy(m->title, g->title ? g->title : "Unknown Game");
  lm_copy(m->subtitle, g->subtitle);
  m->system_name = g->system_name;
  m->rom_sidecar_name = g->rom_sidecar_name;
  m->widescreen_offered = g->widescreen_offered != 0;
  m->msu1_offered = g->msu1_offered != 0;
  m->msu1_note = g->msu1_note;
  m->msu1_patch_path = g->msu1_patch_path;
  m->sram_path = m->descriptor_sram_path = g->sram_path;
  m->sram_offered = !lm_empty(g->sram_path);
  m->solar_offered = g->solar_offered != 0;
  m->in_game = g->in_game != 0;
  m->in_game_launcher_offered = g->in_game_launcher_offered != 0;
  m->integer_scale_offered = g->integer_scale_offered != 0;
  m->hdpack_offered = g->hdpack_offered != 0;
  m->password_text_path = g->password_text_path;
  m->password_label = g->password_label;
  m->password_save_path = g->password_save_path;
  m->password_title = g->password_title;
  m->password_file_size = g->password_file_size;
  m->password_offset = g->password_offset;
  m->zapper_offered = g->zapper_offered != 0;
  m->identify_disc = g->identify_disc;
  m->import_subchannel = g->import_subchannel;
  m->inspect_memcard = g->inspect_memcard;
  m->verify_bios = g->verify_bios;
  m->verify_bios_for_media = g->verify_bios_for_media;
  m->verify_bios_user = g->verify_bios_user;
  m->keep_rom_sidecar = g->keep_rom_sidecar != 0;
  // Outside setup mode none of these fields is written and they keep their zeros. That includes
  // toolchain_offered, so init_setup_and_toolchain then treats the toolchain step as passed.
  if (g->setup_mode) {
    m->setup_mode = 1;
    m->prepare_generate_offered = g->prepare_generate_offered != 0;
    m->prepare_job_simple = g->prepare_job_simple;
    m->prepare_job = g->prepare_job;
    m->rebuild_job = g->rebuild_job;
    m->pgo_job = g->pgo_job;
    m->fmv_timing_job = g->fmv_timing_job;
    m->ensure_toolchain_job = g->ensure_toolchain_job;
    m->bios_prepare_job = g->bios_prepare_job;
    m->toolchain_ready = g->toolchain_ready;
    m->toolchain_update_available = g->toolchain_update_available;
    m->toolchain_hint = g->toolchain_hint;
    m->toolchain_offered = g->toolchain_offered != 0;
    m->setup_media_callback = g->setup_media_callback;
    m->setup_disc_set_callback = g->setup_disc_set_callback;
    m->setup_media_user = g->setup_media_user;
    m->force_setup = g->force_setup != 0;
    m->force_setup_rebuild = g->force_setup_rebuild != 0;
    m->rebuild_after_prepare = g->rebuild_after_prepare != 0;
    m->relaunch_after_rebuild = g->relaunch_after_rebuild != 0;
    m->rebuild_action_label = g->rebuild_action_label;
    m->rebuild_action_help = g->rebuild_action_help;
    m->setup_step_label = g->setup_step_label;
    m->setup_progress_label = g->setup_progress_label;
    m->prepare_done_message = g->prepare_done_message;
    m->building_label = g->building_label;
    m->build_done_label = g->build_done_label;
    for (int i = 0; i < 2; i++) {
      m->pgo_texts[i] = g->pgo_texts[i];
      m->fmv_timing_texts[i] = g->fmv_timing_texts[i];
    }
    for (int i = 0; i < 5; i++) m->bios_prepare_texts[i] = g->bios_prepare_texts[i];
  }
  m->box_art_path = g->box_art_path;
  m->pak_port_count = lm_clamp(g->pak_port_count, 0, 4);
  m->inspect_tpak = g->inspect_tpak;
  take_list(&m->audio_device_names, &m->audio_device_count, g->audio_device_names, g->audio_device_count);
  take_list(&m->renderer_labels, &m->renderer_count, g->renderer_labels, g->renderer_count);
  // Ids can come without labels. take_list has then reset the count to 0, so it is set again here
  // for launcher_model_apply_renderer_settings to search the ids.
  if (g->renderer_ids && g->renderer_count > 0) {
    m->renderer_ids = g->renderer_ids;
    m->renderer_count = g->renderer_count;
  }
  m->renderer_note = g->renderer_note;
  // Labels and values run in parallel, so they are taken together or not at all; a descriptor with
  // one of them missing leaves the count at 0.
  if (g->internal_resolution_labels && g->internal_resolution_values && g->internal_resolution_count > 0) {
    m->internal_resolution_labels = g->internal_resolution_labels;
    m->internal_resolution_values = g->internal_resolution_values;
    m->internal_resolution_count = g->internal_resolution_count;
  }
  m->internal_resolution_note = g->internal_resolution_note;
  if (g->texture_filter_labels && g->texture_filter_values && g->texture_filter_count > 0) {
    m->texture_filter_labels = g->texture_filter_labels;
    m->texture_filter_values = g->texture_filter_values;
    m->texture_filter_count = g->texture_filter_count;
  }
  m->quality_mask = g->quality_mask;
  m->quality_recommended = g->quality_recommended;
  m->quality_hint = g->quality_hint;
  m->apply_quality = g->apply_quality;
  m->detect_quality = g->detect_quality;

  m->pad_modes_offered = g->pad_modes_offered != 0;
  m->pad_mode_choosable = g->pad_mode_choosable != 0;
  m->default_pad_mode = lm_clamp(g->default_pad_mode, 0, 2);
  m->tpak_offered = g->tpak_offered != 0;
  m->aspect_mask = g->aspect_mask;
  m->window_size_offered = g->window_size_offered != 0;
  m->renderer_offered = g->renderer_offered != 0;
  m->supersampling_offered = g->supersampling_offered != 0;
  m->aa_offered = g->aa_offered != 0;
  m->texture_filter_offered = g->texture_filter_offered != 0;
  m->screen_kind_offered = g->screen_kind_offered != 0;
  m->frame_interp_offered = g->frame_interp_offered != 0;
  m->spu_hq_offered = g->spu_hq_offered != 0;
  m->skip_fmv_offered = g->skip_fmv_offered != 0;
  m->bios_offered = g->bios_offered != 0;
  m->deadzone_steps = g->deadzone_steps != 0;
  m->bindings_hidden = g->bindings_hidden != 0;
  m->mouse_offered = g->mouse_offered != 0;
  m->adaptive_view_offered = g->adaptive_view_offered != 0;
  m->gyro_offered = g->gyro_offered != 0;
  m->sharp_fractional_offered = g->sharp_fractional_offered != 0;
  m->affine_filter_offered = g->affine_filter_offered != 0;
  m->perspective_texturing_offered = g->perspective_texturing_offered != 0;
  m->rewind_offered = g->rewind_offered != 0;
  m->vsync_offered = g->vsync_offered != 0;
  m->settings_bindings = g->settings_bindings != 0;
  m->identity_offered = g->identity_offered != 0;
  m->identity_note = g->identity_note;
  m->shader_offered = g->shader_offered != 0;
  m->fmv_filter_offered = g->fmv_filter_offered != 0;
  m->virtual_stylus_offered = g->virtual_stylus_offered != 0;
  m->frame_blend_offered = g->frame_blend_offered != 0;
  m->run_ahead_offered = g->run_ahead_offered != 0;
  m->display_aspect_offered = g->display_aspect_offered != 0;
  m->scanlines_offered = g->scanlines_offered != 0;
  m->dynamic_resolution_offered = g->dynamic_resolution_offered != 0;
  m->render_pipeline_offered = g->render_pipeline_offered != 0;
  m->aspect_title = g->aspect_title;
  m->aspect_help = g->aspect_help;
  m->aspect_experimental = g->aspect_experimental != 0;
  m->bios_name = g->bios_name;
  take_list(&m->rom_patterns, &m->rom_pattern_count, g->rom_patterns, g->rom_pattern_count);
  m->rom_pattern_label = g->rom_pattern_label;
  take_list(&m->bios_patterns, &m->bios_pattern_count, g->bios_patterns, g->bios_pattern_count);
  m->bios_pattern_label = g->bios_pattern_label;
  m->icon_path = g->icon_path;

  m->netplay = g->netplay;
  // True only with a callback table present, so code that has checked this flag uses netplay
  // without another null test.
  m->netplay_available = g->netplay_offered && g->netplay;
  m->netplay_view_changed = g->netplay_view_changed;
  if (m->netplay_available) {
    m->netplay_view_sizes = g->netplay_view_sizes;
    m->netplay_view_size_count = g->netplay_view_sizes ? lm_clamp(g->netplay_view_size_count, 0, 16) : 0;
  }
  m->mod_provider = g->mod_provider;

  m->rom_patch_offered = g->rom_patch_offered != 0;
  m->rom_patch_label = g->rom_patch_label;
  m->rom_patch_cache_dir = g->rom_patch_cache_dir;
  m->rom_patch_expected_sha1 = g->rom_patch_expected_sha1;

  take_list(&m->aspect_labels, &m->aspect_count, g->aspect_labels, g->aspect_count);
  take_list(&m->layout_labels, &m->layout_count, g->layout_labels, g->layout_count);
  take_list(&m->language_labels, &m->language_count, g->language_labels, g->language_count);
  m->assist_gated = g->assist_gated != 0;
  m->assist_description = g->assist_description;
  m->assist_action_names = g->assist_action_names;
  m->assist_count = lm_clamp(g->assist_count, 0, 8);
  // The descriptor counts from 1 and the model from 0. With three assists, 3 becomes index 2,
  // while 0 or 4 becomes -1 for no default.
  m->assist_default_index =
      g->assist_default_index >= 1 && g->assist_default_index <= m->assist_count ? g->assist_default_index - 1 : -1;
  m->credits_text = g->credits_text;
  // The upper limit is never below the lower one, which the later clamp needs: a minimum of 4 with
  // a maximum of 3 gives 4 for both.
  m->fast_forward_min = g->fast_forward_min > 0 ? g->fast_forward_min : 2;
  m->fast_forward_max = g->fast_forward_max > m->fast_forward_min ? g->fast_forward_max : m->fast_forward_min;

  // Zero means the descriptor gave no count and becomes 2; other values are forced into 1 to 8, so
  // 12 becomes 8 and -1 becomes 1.
  m->player_count = g->player_count == 0 ? 2 : lm_clamp(g->player_count, 1, 8);
  m->expected_crc32 = g->expected_crc32;
  m->has_expected_crc32 = g->has_expected_crc32 != 0;
  if (g->expected_sha256 && g->expected_sha256_count > 0) {
    m->expected_sha256 = g->expected_sha256;
    m->expected_sha256_count = g->expected_sha256_count;
  }
  if (g->expected_sha1 && g->expected_sha1_count > 0) {
    m->expected_sha1 = g->expected_sha1;
    m->expected_sha1_count = g->expected_sha1_count;
  }
  if (g->revisions && g->revision_count > 0) {
    m->revisions = g->revisions;
    m->revision_count = g->revision_count;
  }
  m->revision_note = g->revision_note;
  m->describe_rom = g->describe_rom;
  m->describe_rom_user = g->describe_rom_user;
  m->media_noun = g->media_noun ? g->media_noun : "ROM";

  // Only leading disc rows with a default path form the set.
  if (g->discs) {
    // The first gap ends the set: with paths in rows 0 and 2 but none in row 1, the count is 1. At
    // most eight rows are looked at.
    int n = 0;
    while (n < g->disc_count && n < 8 && !lm_empty(g->discs[n].default_path)) n++;
    if (n > 0) {
      m->discs = g->discs;
      m->disc_count = n;
    }
  }
}

void normalise_first(LauncherModel* m, const RecompLauncherCGame* g) {
  // First pass over the settings, run before the system profile is known, so it relies on the
  // descriptor's fields alone. The descriptor may be null here.
  RecompLauncherCSettings& s = m->settings;
  if (s.netplay_view_size < 0 || s.netplay_view_size >= m->netplay_view_size_count) s.netplay_view_size = 0;
  // The stored number counts from 1, with 0 for no choice. In a set of three, a stored 2 selects
  // index 1 and a stored 5 is held at index 2. Without a set the index is -1.
  if (m->disc_count > 0)
    m->selected_disc_index = s.selected_disc > 0 ? lm_clamp(s.selected_disc - 1, 0, m->disc_count - 1) : 0;
  else
    m->selected_disc_index = -1;
  if (!in_set(s.rewind_depth, {50, 100, 150, 200})) s.rewind_depth = 50;
  // 30 is on the interval cycle but not a stored choice.
  if (!in_set(s.rewind_interval, {1, 4, 8, 12, 15})) s.rewind_interval = 15;
  // A patch cannot stay enabled without a path, and a game that offers no patching loses both the
  // switch and the stored path.
  if (m->rom_patch_offered) {
    if (lm_empty(s.rom_patch_path)) s.rom_patch_enabled = 0;
  } else {
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = 0;
  }
  // An unset speed takes the minimum first; the clamp then limits a stored one. With limits 2 and
  // 8, 0 becomes 2 and 20 becomes 8.
  if (s.fast_forward_speed <= 0) s.fast_forward_speed = m->fast_forward_min;
  s.fast_forward_speed = lm_clamp(s.fast_forward_speed, m->fast_forward_min, m->fast_forward_max);
  // These three start empty in each run, whatever the settings passed in held.
  s.patch_source_path[0] = 0;
  s.patched_rom_sha1[0] = 0;
  s.patched_rom_crc32[0] = 0;
  // With a full pair of default tables, all eight defaults are kept but bindings are filled in
  // only for the assists the game has, and only where the stored binding is 0. Otherwise the
  // bindings just loaded serve as the defaults themselves.
  if (g && g->assist_default_keys && g->assist_default_pads) {
    for (int i = 0; i < 8; i++) {
      m->assist_default_keys[i] = g->assist_default_keys[i];
      m->assist_default_pads[i] = g->assist_default_pads[i];
    }
    for (int i = 0; i < m->assist_count; i++) {
      if (s.assist_key_bindings[i] == 0) s.assist_key_bindings[i] = m->assist_default_keys[i];
      if (s.assist_pad_bindings[i] == 0) s.assist_pad_bindings[i] = m->assist_default_pads[i];
    }
  } else {
    std::memcpy(m->assist_default_keys, s.assist_key_bindings, sizeof m->assist_default_keys);
    std::memcpy(m->assist_default_pads, s.assist_pad_bindings, sizeof m->assist_default_pads);
  }
  if (m->sharp_fractional_offered) {
    s.linear_filtering = s.linear_filtering != 0;
    // The two filters exclude each other, and linear filtering wins if both are stored as on.
    s.sharp_fractional = s.sharp_fractional != 0 && !s.linear_filtering;
  }
  if (m->frame_blend_offered) s.frame_blend = s.frame_blend != 0;
  if (m->run_ahead_offered) s.run_ahead = lm_clamp(s.run_ahead, 0, 4);
}

void normalise_second(LauncherModel* m) {
  RecompLauncherCSettings& s = m->settings;
  s.adaptive_view = m->adaptive_view_offered ? s.adaptive_view != 0 : 0;
  for (int i = 0; i < 2; i++) s.memcard_inserted[i] = s.memcard_inserted[i] < 0 ? 0 : 1;
}

const LauncherPadModeRow* find_pad_mode(const LauncherSystemProfile* p, int id) {
  // A null result also covers a profile without a mode table, so callers need just one test before
  // they fall back.
  if (!p || !p->pad_modes) return nullptr;
  for (int i = 0; i < p->pad_mode_count; i++)
    if (p->pad_modes[i].id == id) return &p->pad_modes[i];
  return nullptr;
}

void normalise_third(LauncherModel* m) {
  RecompLauncherCSettings& s = m->settings;
  // Third pass: it reads the profile without a null check and needs the final player count, so it
  // runs after launcher_model_init has set both.
  const LauncherSystemProfile* p = m->profile;
  bool mode_table = p->pad_modes && p->pad_mode_count > 0;
  if (m->pad_modes_offered && m->pad_mode_choosable) {
    for (int i = 0; i < 8; i++) {
      if (mode_table) {
        // A mode id that the system's table does not list is replaced by the table's first entry.
        if (!find_pad_mode(p, s.pad_mode[i])) s.pad_mode[i] = p->pad_modes[0].id;
      } else {
        if (s.pad_mode[i] == 0) s.pad_mode[i] = 1;
        if (s.player_source[i] == 1) s.pad_mode[i] = 2;
      }
    }
  } else if (m->pad_modes_offered) {
    // The player has no choice of mode here, so stored values are overwritten for all eight
    // players.
    for (int i = 0; i < 8; i++) s.pad_mode[i] = m->default_pad_mode;
  }

  // The port count depends on the multitap setting and the player count. Records of ports beyond
  // it are neither cleared nor inspected here.
  int ports = launcher_model_pak_ports(m);
  for (int i = 0; i < ports; i++) {
    std::memset(m->tpak_records[i], 0, sizeof m->tpak_records[i]);
    m->tpak_record_valid[i] = 0;
    // An empty save path is handed over as null, so the callback can tell that no save was named.
    if (!lm_empty(s.tpak_rom_path[i]) && m->inspect_tpak)
      m->tpak_record_valid[i] =
          m->inspect_tpak(s.tpak_rom_path[i], s.tpak_save_path[i][0] ? s.tpak_save_path[i] : nullptr,
                          m->tpak_records[i]) != 0;
  }

  if (m->aspect_labels) {
    s.display_aspect = lm_clamp(s.display_aspect, 0, m->aspect_count - 1);
  } else if (m->aspect_mask != 0) {
    // Without labels the choice is limited by the mask. If 2 is not offered it falls back to 1
    // when that is offered and to 0 otherwise; if 1 is not offered it goes straight to 0.
    int a = lm_clamp(s.display_aspect, 0, 2);
    if (!launcher_model_aspect_offered(m, a)) a = (a != 1 && launcher_model_aspect_offered(m, a - 1)) ? a - 1 : 0;
    s.display_aspect = a;
  }
  s.display_layout = m->layout_labels ? lm_clamp(s.display_layout, 0, m->layout_count - 1) : 0;
  if (m->window_size_offered && !in_set(s.window_width, {960, 1280, 1600, 1920})) s.window_width = 960;
  if (m->supersampling_offered) {
    if (s.supersampling == 0) s.supersampling = 1;
    s.supersampling = lm_clamp(s.supersampling, 1, 4);
    // Has to be called from here because the list of internal resolutions matters only when
    // supersampling is offered.
    launcher_model_apply_internal_resolution_settings(m);
  }
  if (m->screen_kind_offered) {
    // A profile without its own names is taken to have four screen kinds, so the highest index is
    // 3.
    int count = p->screen_kind_names && p->screen_kind_count > 0 ? p->screen_kind_count : 4;
    s.screen_kind = lm_clamp(s.screen_kind, 0, count - 1);
  }
  if (m->texture_filter_offered) s.texture_filter = launcher_model_normalize_texture_filter(m, s.texture_filter);
  if (m->fmv_filter_offered && !(s.fmv_filter >= 1 && s.fmv_filter <= 4)) s.fmv_filter = 4;
  launcher_model_apply_renderer_settings(m);
  if (m->frame_interp_offered && !in_set(s.interp_fps, {0, 90, 120, 144, 165, 240})) s.interp_fps = 0;
  if (m->vsync_offered && !(s.vsync >= 1 && s.vsync <= 3)) s.vsync = 1;
  if (m->language_labels) s.language = lm_clamp(s.language, 0, m->language_count - 1);
  if (m->deadzone_steps) {
    // Integer division rounds down to a step of 5: 23 becomes 20, and 70 ends at 50. The first
    // entry decides for both, so a differing second value is lost.
    int d = lm_clamp(s.deadzone_pct[0] / 5 * 5, 0, 50);
    s.deadzone_pct[0] = s.deadzone_pct[1] = d;
  }
  if (m->mouse_offered) {
    // A sensitivity of 0 or less marks mouse settings that were never stored, and the whole set of
    // defaults is written at once. A positive one leaves the other mouse fields alone and is just
    // held within 0.01 to 0.5.
    if (s.mouse_sensitivity > 0.0f) {
      if (s.mouse_sensitivity < 0.01f) s.mouse_sensitivity = 0.01f;
      if (s.mouse_sensitivity > 0.5f) s.mouse_sensitivity = 0.5f;
    } else {
      s.player_source[0] = 1;
      s.mouse_aiming = 1;
      s.mouse_sensitivity = 0.06f;
      s.mouse_invert_x = 0;
      s.mouse_invert_y = 1;
      s.mouse_bind[0] = 0;
      s.mouse_bind[1] = 2;
      s.mouse_bind[2] = -1;
    }
  }
  if (m->gyro_offered) {
    // The same rule as for the mouse: zero or less means unset and becomes 1.0, anything else is
    // held within 0.25 to 4.
    if (s.gyro_sensitivity > 0.0f) {
      if (s.gyro_sensitivity < 0.25f) s.gyro_sensitivity = 0.25f;
      if (s.gyro_sensitivity > 4.0f) s.gyro_sensitivity = 4.0f;
    } else {
      s.gyro_sensitivity = 1.0f;
    }
  }
  // Zero means unset and becomes 8; a stored 20 becomes 16 and a negative value becomes 1.
  if (p->ws_cells_offered) s.ws_cells = s.ws_cells == 0 ? 8 : lm_clamp(s.ws_cells, 1, 16);
}

// Netplay names, lobby defaults and the room size the layer allows.
void init_lobby(LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = m->netplay;
  RecompLauncherCSettings& s = m->settings;
  // A stored name wins over the one the netplay layer knows. The callbacks are tested one by one,
  // because a table may be present with some of them null, or while netplay is not offered.
  if (!s.netplay_name[0] && np && np->get_player_name) lm_copy(s.netplay_name, np->get_player_name(np->user_data));
  lm_copy(m->lobby_player_name, s.netplay_name);
  if (np && np->get_lobby_url) lm_copy(m->lobby_server_url, np->get_lobby_url(np->user_data));
  // Without a name the title stays empty, as the model was zeroed before.
  if (s.netplay_name[0]) std::snprintf(m->lobby_title, sizeof m->lobby_title, "%s's Lobby", s.netplay_name);
  lm_copy(m->lobby_host_port, "7777");
  lm_copy(m->lobby_join_port, "7777");
  lm_copy(m->lobby_host_address, "127.0.0.1");
  lm_copy(m->lobby_public_address, "Detecting...");
  m->lobby_input_delay = 6;
  m->lobby_rollback_window = 10;
  m->lobby_rollback_enabled = 1;
  m->lobby_selected_row = -1;
}

void init_room_size(LauncherModel* m) {
  // Runs after init_lobby, whose rollback default of 1 would otherwise overwrite the layer's
  // answer, and after the profile has limited the player count.
  int n = m->player_count > 0 ? m->player_count : 2;
  const RecompLauncherCNetplayCallbacks* np = m->netplay;
  if (m->netplay_available && np->room_max_players) {
    int answer = np->room_max_players(np->user_data, 0);
    // An answer below 2 is ignored and the game's player count stands. A one-player game without
    // an answer still ends at 2 through the clamp.
    if (answer >= 2) n = answer;
  }
  m->room_max_players = lm_clamp(n, 2, 8);
  if (np && np->rollback_supported) {
    int answer = np->rollback_supported(np->user_data, m->room_max_players);
    // A negative answer means the layer cannot tell, so the default stays; 0 turns rollback off
    // and a positive answer turns it on.
    if (answer >= 0) m->lobby_rollback_enabled = answer != 0;
  }
}

// The files that remember a medium, in the order they are read: the game's
// own sidecar name, then "rom.cfg", then "disc.cfg", each name once.
int sidecar_names(const LauncherModel* m, const char* names[3]) {
  const char* sidecar = lm_empty(m->rom_sidecar_name) ? "rom.cfg" : m->rom_sidecar_name;
  // Only the file name part is compared, without regard to case. A sidecar called "Disc.cfg"
  // therefore gives itself and "rom.cfg", and the array of three cannot overflow.
  const char* base = lm_file_name_of(sidecar);
  int n = 0;
  names[n++] = sidecar;
  if (!lps_streq_ci(base, "rom.cfg")) names[n++] = "rom.cfg";
  if (!lps_streq_ci(base, "disc.cfg")) names[n++] = "disc.cfg";
  return n;
}

// The starting medium: the given path as it is, else the remembered one. A
// path given is the one the player named (or the one the host chose for
// them): one that cannot be played stays on the card with its reason and
// PLAY held back, and is never swapped for another ROM the player did not
// name, which one click on PLAY would then start.
const char* starting_medium(const LauncherModel* m, const char* rom_path, char* found) {
  // The result may point into `found`, so that buffer has to live as long as the result is used.
  // If nothing is remembered, the null or empty path comes back unchanged.
  if (!lm_empty(rom_path)) return rom_path;
  const char* names[3];
  for (int i = 0, n = sidecar_names(m, names); i < n; i++)
    if (lm_try_cached_rom_name(names[i], found)) return found;
  return rom_path;
}

// Whether `path` is what a file that remembers a medium says, be it readable
// or not: the host hands what "rom.cfg" holds over as the path to start with.
bool remembered_medium(const LauncherModel* m, const char* path) {
  if (lm_empty(path)) return false;
  const char* names[3];
  char dir[kPathBufferSize], beside[1100], line[1024];
  // Looked up once for all names, with `reading` set, so the same folders are searched as when a
  // remembered ROM is loaded.
  const bool exe_dir = has_exe_dir(dir, true);
  for (int i = 0, n = sidecar_names(m, names); i < n; i++) {
    // The line is compared as text and the ROM it names is not opened, so a remembered file that
    // has since vanished is still recognised. A different spelling of the same path does not
    // match.
    if (first_line(names[i], line) && std::strcmp(line, path) == 0) return true;
    if (exe_dir && lm_cache_candidate_path(dir, names[i], beside, sizeof beside) && first_line(beside, line) &&
        std::strcmp(line, path) == 0)
      return true;
  }
  return false;
}

void init_setup_and_toolchain(LauncherModel* m) {
  // A first run downloads the build tools unless the user asks for a zip.
  m->toolchain_auto_download = 1;
  if (m->setup_mode) {
    bool bios_blocks = m->bios_offered && !m->bios_ok && !m->bios_needs_build;
    // Reads the medium and BIOS state, so it must run after lm_set_medium and
    // launcher_model_refresh_bios_status. A size text of "--" counts like a missing ROM, and a
    // BIOS holds things up only when it is offered, not accepted and cannot be built.
    m->setup_pending = m->force_setup || !m->rom_set || std::strcmp(m->rom_size_text, "--") == 0 || bios_blocks;
  }
  if (m->toolchain_offered) {
    // The hint is fetched only for a toolchain that is not ready, and the update query is made
    // only for one that is. A missing readiness callback counts as not ready.
    m->toolchain_ready_flag = m->toolchain_ready && m->toolchain_ready() != 0;
    if (!m->toolchain_ready_flag) {
      if (m->toolchain_hint) lm_copy(m->progress_text, m->toolchain_hint());
    } else if (m->toolchain_update_available) {
      char current[64] = "", latest[64] = "";
      if (m->toolchain_update_available(current, 64, latest, 64)) {
        m->toolchain_update_flag = 1;
        lm_copy(m->toolchain_current, current);
        lm_copy(m->toolchain_latest, latest);
      }
    }
    // In setup mode a missing toolchain keeps the step open and a current one passes it. A
    // toolchain with a newer release passes only if the update has been skipped.
    if (!m->setup_mode) m->toolchain_step_passed = 1;
    else if (!m->toolchain_ready_flag) m->toolchain_step_passed = 0;
    else if (!m->toolchain_update_flag) m->toolchain_step_passed = 1;
    else m->toolchain_step_passed = m->toolchain_update_skipped;
  } else {
    // With no toolchain on offer there is nothing to wait for, so both flags report success.
    m->toolchain_ready_flag = 1;
    m->toolchain_step_passed = 1;
  }
}

void init_labels(LauncherModel* m) {
  static const char* const kDefaultKeys[12] = {"Up", "Down", "Left", "Right", "X", "Z",
                                               "S",  "A",    "D",    "C",     "Enter", "RShift"};
  // Without a profile the twelve default names set the count. A profile may have up to 24 buttons,
  // of which the first twelve get default keys for the first player; the rest, and the other
  // players, read "(unbound)".
  int count = m->profile ? lm_clamp(m->profile->pad_button_count, 0, 24) : 12;
  for (int p = 0; p < 8; p++)
    for (int i = 0; i < count; i++) {
      lm_copy(m->key_labels[p][i], p == 0 && i < 12 ? kDefaultKeys[i] : "(unbound)");
      lm_copy(m->pad_labels[p][i], "(unbound)");
    }
  for (auto& label : m->hotkey_labels) label[0] = 0;
}

}  // namespace

void launcher_model_init(LauncherModel* model, const RecompLauncherCSettings* settings,
                         const RecompLauncherCGame* game, const char* rom_path) {
  if (!model) return;
  LauncherModel* m = model;
  // Wipes the whole model, so `settings` must not point into it: the copy is made further down,
  // after the wipe. Later steps count on the zeros for all they do not write.
  std::memset(m, 0, sizeof *m);
  if (!game) {
    lm_copy(m->title, "Unknown Game");
    m->player_count = 2;
    m->media_noun = "ROM";
    m->assist_default_index = -1;
    m->fast_forward_min = m->fast_forward_max = 2;
  } else {
    copy_descriptor(m, game);
  }
  // Null settings are allowed; the passes below then turn the zeros into defaults.
  if (settings) m->settings = *settings;
  normalise_first(m, game);
  // No session data from an earlier run is carried into this one.
  std::memset(&m->settings.netplay_session, 0, sizeof m->settings.netplay_session);
  init_lobby(m);
  if (game && game->defaults) {
    m->defaults = *game->defaults;
    m->has_defaults = 1;
  }
  normalise_second(m);
  // The profile has to be in place before the room size and the third pass, which both build on
  // it. Its limit lowers the player count: a game for four on a system for two ends at 2.
  m->profile = launcher_profile_for_game(game);
  if (m->profile->max_players > 0) m->player_count = lm_clamp(m->player_count, 1, m->profile->max_players);
  init_room_size(m);
  normalise_third(m);

  char found[1024];
  const char* medium = starting_medium(m, rom_path, found);
  // The last argument tells whether the path comes from a remembering file. It is worked out for a
  // path the host passed in as well, since the host may have read it from there.
  lm_set_medium(m, medium, remembered_medium(m, medium));
  launcher_model_password_reload(m);
  lm_inspect_memcard(m, 0);
  lm_inspect_memcard(m, 1);

  m->view = kLauncherViewDashboard;
  m->action = kLauncherActionNone;
  m->config_player = 0;
  m->restore_confirm_open = m->skip_confirm_open = 0;
  m->ui_scroll_hint = -1.0f;

  if (!m->toolchain_offered) {
    m->toolchain_ready = nullptr;
    m->toolchain_update_available = nullptr;
    m->toolchain_hint = nullptr;
    m->ensure_toolchain_job = nullptr;
  }
  // Has to come before init_setup_and_toolchain, which reads the BIOS flags to decide whether
  // setup is still pending.
  launcher_model_refresh_bios_status(m);

  const RecompLauncherCNetplayCallbacks* np = m->netplay;
  if (game && game->netplay_autostart && m->netplay_available) {
    // The lobby list opens whether or not the connection succeeds; only the name, spectator and
    // room size steps depend on it.
    int connected = np->connect ? np->connect(np->user_data) : 0;
    launcher_model_set_view(m, kLauncherViewLobbyList);
    m->lobby_flag = 1;
    if (connected) {
      if (!lm_empty(game->netplay_default_name)) {
        lm_copy(m->netplay_autostart_name, game->netplay_default_name);
        m->netplay_autostart_name_set = 1;
      } else {
        m->netplay_autostart_name[0] = 0;
      }
      if (np->spectators_allowed) m->lobby_spectators = np->spectators_allowed(np->user_data) != 0;
      int size = np->room_size ? np->room_size(np->user_data) : 0;
      // A layer that reports fewer than two places, or has no such callback, gives a room of six.
      m->lobby_room_size = size >= 2 ? size : 6;
    } else {
      m->netplay_autostart_name[0] = 0;
    }
  }
  init_setup_and_toolchain(m);
  init_labels(m);
}

namespace {

// A build that knows the game's dump holds back every other file, and asks
// the console's loader of none of them. One the loader refuses as well
// (a file that was replaced since it last loaded) would end a start that
// skips the launcher in the error box: the card's reason stands for it. A
// known other dump the loader takes is started as before.
bool held_back_and_refused(LauncherModel* m) {
  // Other verdicts leave without reading the file, so the loader is consulted only for a dump the
  // build does not recognise or holds to be wrong.
  if (m->rom_verdict != kRomVerdictUnknown && m->rom_verdict != kRomVerdictWrong) return false;
  if (!m->profile || !m->profile->refuse_image) return false;
  uint8_t* data = nullptr;
  size_t length = 0;
  // A file that cannot be read cannot be started either, so it counts as refused.
  if (!lm_read_whole_file(m->rom_path, &data, &length)) return true;
  char why[256] = "";
  const bool refused = m->profile->refuse_image(data, length, why, sizeof why) != 0;
  std::free(data);
  return refused;
}

}  // namespace

int launcher_model_rom_refused(const RecompLauncherCGame* game, const char* path, char* reason, size_t reason_size) {
  if (reason && reason_size) reason[0] = 0;
  // The card's whole state, as large as it is, for this one look.
  std::unique_ptr<LauncherModel> card(new LauncherModel());
  // Only the descriptor, profile and medium are set up, which is all the verdict needs. Settings
  // and the lobby stay untouched, and the temporary model goes away on return.
  LauncherModel* m = card.get();
  if (game) {
    copy_descriptor(m, game);
  } else {
    lm_copy(m->title, "Unknown Game");
    m->media_noun = "ROM";
  }
  m->profile = launcher_profile_for_game(game);
  lm_set_medium(m, path, false);
  // The order matters for cost: held_back_and_refused may read the whole file, and it runs only if
  // the first test has found nothing against the ROM.
  if (!launcher_model_rom_unplayable(m) && !held_back_and_refused(m)) return 0;
  if (reason && reason_size) {
    char headline[64];
    launcher_model_rom_headline(m, headline, sizeof headline);
    // The detailed report is preferred, and the short headline stands in if there is none. A
    // reason longer than the caller's buffer is cut.
    std::snprintf(reason, reason_size, "%s", m->rom_report[0] ? m->rom_report : headline);
  }
  return 1;
}

void launcher_model_commit(LauncherModel* model, RecompLauncherCSettings* settings) {
  if (!model) return;
  LauncherModel* m = model;
  // The settings are handed back in any case; the returns below only stop the ROM from being
  // remembered. The model must have been initialised, since the profile is read without a null
  // test.
  if (settings) *settings = m->settings;
  if (m->setup_mode || m->disc_count > 1 || m->profile->disc_media || !m->rom_set || !can_read(m->rom_path)) return;
  // A game that knows its dump's fingerprint remembers nothing but a matching file; without a
  // fingerprint this test lets any file through.
  if (launcher_model_rom_has_fingerprint(m) && !launcher_model_rom_verified(m)) return;
  // Only a ROM that can be played is remembered: the next start would
  // otherwise offer it again.
  if (launcher_model_rom_unplayable(m)) return;
  char absolute[PATH_MAX];
  // An absolute path still works when the next start has another working folder. The limit of
  // 1,023 characters matches what first_line can read back; a longer path would return cut short.
  if (!realpath(m->rom_path, absolute) || std::strlen(absolute) > 1023) return;
  const char* name = lm_empty(m->rom_sidecar_name) ? "rom.cfg" : m->rom_sidecar_name;
  // write_sidecar builds the path in 1,100 bytes including the terminator, so a longer name could
  // not be written.
  if (std::strlen(name) > 1099) return;
  lm_write_rom_sidecar(nullptr, name, absolute);
  char dir[kPathBufferSize], beside[1100];
  // The copy beside the executable is skipped when the user's files are kept in the working
  // folder, as `reading` is false here.
  if (has_exe_dir(dir, false) && lm_cache_candidate_path(dir, name, beside, sizeof beside))
    lm_write_rom_sidecar(nullptr, beside, absolute);
}

void launcher_model_set_view(LauncherModel* model, int view) {
  if (!model || view < 0 || view > 9) return;
  // The netplay callback fires on a change of state, not on each view. Going from 3 to 7 makes no
  // second call, and views outside this group leave netplay active until the dashboard is reached.
  auto netplay_view = [](int v) { return v == 3 || v == 7 || v == 8 || v == 9; };
  if (netplay_view(view)) {
    if (model->netplay_available && !model->netplay_view_active) {
      model->netplay_view_active = 1;
      if (model->netplay_view_changed) model->netplay_view_changed(1);
    }
  } else if (view == kLauncherViewDashboard && model->netplay_view_active) {
    model->netplay_view_active = 0;
    if (model->netplay_view_changed) model->netplay_view_changed(0);
  }
  // The flag belongs to the lobby list, so it drops on leaving that view; setting the list again
  // while it is shown leaves the flag alone.
  if (model->view == kLauncherViewLobbyList && view != kLauncherViewLobbyList) model->lobby_flag = 0;
  model->view = view;
}

int launcher_model_netplay_room_max_players(const LauncherModel* model, int hosting) {
  if (!model) return 2;
  // The same rule as in init_room_size, but asked again with the real hosting state, so the answer
  // can differ from the room_max_players stored at the start.
  int n = model->player_count > 0 ? model->player_count : 2;
  const RecompLauncherCNetplayCallbacks* np = model->netplay;
  if (model->netplay_available && np->room_max_players) {
    int answer = np->room_max_players(np->user_data, hosting ? 1 : 0);
    if (answer >= 2) n = answer;
  }
  return lm_clamp(n, 2, 8);
}

int launcher_model_pak_ports(const LauncherModel* model) {
  if (!model) return 0;
  // The player count is the starting point, with three ways to limit it. Up to two players on a
  // system with pak ports get one port each. For "psx" with more players, four players have two
  // ports without multitap and four with it. Everything else is capped by the descriptor's
  // pak_port_count, so a count of 0 there gives no ports.
  int n = lm_clamp(model->player_count, 1, 8);
  bool pak_ports = model->profile && model->profile->pak_ports;
  if (model->player_count <= 2 && pak_ports) return n < 4 ? n : 4;
  if (model->player_count > 2 && model->profile && std::strcmp(model->profile->key, "psx") == 0) {
    if (!model->settings.multitap) n = 2;
    if (pak_ports) return n < 4 ? n : 4;
  }
  int cap = model->pak_port_count > 0 ? model->pak_port_count : 0;
  if (n > cap) n = cap;
  return n < 4 ? n : 4;
}

void launcher_model_apply_renderer_settings(LauncherModel* model) {
  if (!model || !model->renderer_offered) return;
  RecompLauncherCSettings& s = model->settings;
  if (model->renderer_ids) {
    // The stored id decides, not the index, so a choice survives a reordered list. An id that is
    // not found selects entry 0, and the id is rewritten to agree with the index.
    int found = -1;
    if (s.renderer_id[0])
      for (int i = 0; i < model->renderer_count && found < 0; i++)
        if (model->renderer_ids[i] && std::strcmp(model->renderer_ids[i], s.renderer_id) == 0) found = i;
    s.renderer_index = found >= 0 ? found : 0;
    lm_copy(s.renderer_id, s.renderer_index < model->renderer_count ? model->renderer_ids[s.renderer_index] : "");
  } else if (model->renderer_labels) {
    // With labels alone, a valid index is kept. One out of range goes to the first label
    // containing "OpenGL", or to entry 0 if there is none.
    if (s.renderer_index < 0 || s.renderer_index >= model->renderer_count) {
      s.renderer_index = 0;
      for (int i = 0; i < model->renderer_count; i++)
        if (model->renderer_labels[i] && std::strstr(model->renderer_labels[i], "OpenGL")) {
          s.renderer_index = i;
          break;
        }
    }
  } else {
    // With neither ids nor labels the index is a plain choice of two: 5 becomes 1.
    s.renderer_index = s.renderer_index != 0;
  }
}

void launcher_model_apply_internal_resolution_settings(LauncherModel* model) {
  if (!model || !model->supersampling_offered || !model->internal_resolution_values ||
      model->internal_resolution_count <= 0)
    return;
  // A stored value the game lists is kept; one that is not on the list is replaced by the first
  // entry. With 1, 2 and 4 listed, 3 becomes 1.
  for (int i = 0; i < model->internal_resolution_count; i++)
    if (model->internal_resolution_values[i] == model->settings.internal_resolution) return;
  model->settings.internal_resolution = model->internal_resolution_values[0];
}

int launcher_model_normalize_texture_filter(const LauncherModel* model, int value) {
  // With a list, an unknown value becomes its first entry. Without one the filter is an on or off
  // switch, so 3 becomes 1.
  if (model && model->texture_filter_values && model->texture_filter_count > 0) {
    for (int i = 0; i < model->texture_filter_count; i++)
      if (model->texture_filter_values[i] == value) return value;
    return model->texture_filter_values[0];
  }
  return value != 0;
}

int lps_streq_ci(const char* a, const char* b) {
  // Null equals nothing, not even another null.
  if (!a || !b) return 0;
  for (;; a++, b++) {
    char x = *a, y = *b;
    // Folds the letters A to Z only: 'R' is 82 and becomes 114, 'r'. Bytes beyond ASCII have to
    // match exactly, whatever the locale.
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return 0;
    if (!x) return 1;
  }
}

int lm_cache_candidate_path(const char* dir, const char* name, char* out, size_t size) {
  if (lm_empty(name) || !out || size == 0) return 0;
  int n;
  // A name with a separator is already a path and is used as it is, without the folder. "rom.cfg"
  // in "/opt/game/" becomes "/opt/game/rom.cfg", while "cfg/rom.cfg" stays relative to the working
  // folder.
  if (!std::strpbrk(name, "/\\") && !lm_empty(dir)) {
    size_t len = std::strlen(dir);
    // The executable folder comes with its separator; do not double it.
    const char* sep = (dir[len - 1] == '/' || dir[len - 1] == '\\') ? "" : "/";
    n = std::snprintf(out, size, "%s%s%s", dir, sep, name);
  } else {
    n = std::snprintf(out, size, "%s", name);
  }
  // snprintf returns the length it needed, so a result equal to the size has already lost its last
  // character and is reported as failure.
  return n > 0 && size_t(n) < size ? 1 : 0;
}

namespace {

int read_cached(const char* file, char out[1024]) {
  char line[1024];
  // A file that names an unreadable ROM counts as no memory at all and leaves `out` untouched, so
  // the caller can go on to the next place.
  if (!first_line(file, line) || !can_read(line)) return 0;
  lm_copy(out, 1024, line);
  return 1;
}

}  // namespace

int lm_try_cached_rom_name(const char* name, char out[1024]) {
  if (lm_empty(name) || !out) return 0;
  // The working folder comes first; the file beside the executable is asked only if that one gives
  // no readable ROM.
  if (read_cached(name, out)) return 1;
  char dir[kPathBufferSize], beside[1100];
  if (has_exe_dir(dir, true) && lm_cache_candidate_path(dir, name, beside, sizeof beside)) return read_cached(beside, out);
  return 0;
}

namespace {

// Says that the file at `path` is left as it is, and why, once a run: the
// setup writes these files at every change.
void say_kept_once(const char* path, const std::string& why) {
  static std::set<std::string> told;
  static std::mutex told_mutex;
  std::lock_guard<std::mutex> hold(told_mutex);
  // The insert reports success for a new path only, so a second refusal of the same path prints
  // nothing, even if its reason differs. The lock covers the shared set and the print.
  if (told.insert(path).second) std::fprintf(stderr, "[Launcher] %s is left as it is: %s\n", path, why.c_str());
}

// `rom`: the value is a ROM path, written by the one writer of such files,
// which refuses a path the file could not give back whole.
int write_sidecar(const char* dir, const char* name, const char* value, bool rom) {
  // Returns 1 when the file holds the value afterwards, or was removed for an empty value, and 0
  // otherwise.
  if (lm_empty(name)) return 0;
  char path[1100];
  int n;
  if (!lm_empty(dir)) {
    size_t len = std::strlen(dir);
    // Unlike in lm_cache_candidate_path, the folder is put before the name even if the name has a
    // separator of its own.
    const char* sep = (dir[len - 1] == '/' || dir[len - 1] == '\\') ? "" : "/";
    n = std::snprintf(path, sizeof path, "%s%s%s", dir, sep, name);
  } else {
    n = std::snprintf(path, sizeof path, "%s", name);
  }
  // A path that does not fit is given up, since a shortened one would write or delete a different
  // file.
  if (n < 0 || size_t(n) >= sizeof path) return 0;
  std::string error;
  if (lm_empty(value)) {
    // A file the user made read-only stays, as it would for a new value.
    AtomicFileLock lock(path);
    // The lock is held until the return, so the check and the removal happen as one step for
    // others that take the same lock.
    if (!atomic_file_may_replace(path, &error)) {
      say_kept_once(path, error);
      return 0;
    }
    // Removing a file that does not exist fails too, so 0 here need not mean that a value is left
    // behind.
    return std::remove(path) == 0 ? 1 : 0;
  }
  if (rom) {
    if (tessera_rom_cfg_write_file(path, value, &error) != 0) return 1;
  } else {
    // A file that cannot be read, or that the user made read-only, keeps
    // what it holds; one that holds the value already is not written again.
    const AtomicUpdateResult result = atomic_file_update_text(
        path,
        [&](const std::string&, bool, std::string* out) {
          *out = std::string(value) + "\n";
          return true;
        },
        &error);
    if (result == kAtomicUpdateWritten || result == kAtomicUpdateUnchanged) return 1;
    if (result == kAtomicUpdateRefused) {
      say_kept_once(path, error);
      return 0;
    }
  }
  // Reached by failures other than a refusal, and by a ROM path that was not written. These are
  // printed each time, not once a run.
  if (!error.empty()) std::fprintf(stderr, "[Launcher] %s\n", error.c_str());
  return 0;
}

}  // namespace

void launcher_model_rom_sidecar_notice(const LauncherModel* m, char* out, size_t size) {
  if (!out || size == 0) return;
  // Emptied before the tests, so an empty text tells the caller that there is nothing to show.
  out[0] = 0;
  if (!m || m->keep_rom_sidecar || (m->profile && m->profile->disc_media)) return;
  const char* name = lm_empty(m->rom_sidecar_name) ? "rom.cfg" : m->rom_sidecar_name;
  std::string error;
  struct stat st;
  // A notice needs a file that exists and may not be replaced; a missing one gives none. The name
  // is looked up as it stands, so a copy beside the executable is not considered.
  if (stat(name, &st) != 0 || atomic_file_may_replace(name, &error)) return;
  std::snprintf(out, size, "%s: the ROM played from here is not remembered in it.", error.c_str());
}

int lm_write_sidecar_in_dir(const char* dir, const char* name, const char* value) {
  return write_sidecar(dir, name, value, false);
}

int lm_write_rom_sidecar(const char* dir, const char* name, const char* rom) {
  return write_sidecar(dir, name, rom, true);
}
