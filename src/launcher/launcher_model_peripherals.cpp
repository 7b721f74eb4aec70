// Console peripherals a descriptor may offer: memory cards, the multitap and
// its analog pads, the virtual stylus, Transfer Pak ports and the solar
// sensor. Each edits the settings copy in the model.
#include <cstring>

#include "launcher/gantry_memcard.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

namespace {

// Applies the player's peripheral choices to m->settings and answers the screens' questions about
// what is offered, enabled and visible. Setters check the slot, port or offer first and return
// without effect when it does not fit. Changing a card or cartridge path also inspects it again,
// so the cached memory card and Transfer Pak state in the model follows the path. The multitap
// setting further decides how many players can be configured.
bool is_psx(const LauncherModel* m) { return m->profile && m->profile->key && std::strcmp(m->profile->key, "psx") == 0; }

bool slot_ok(const LauncherModel* m, int slot) { return m && slot >= 0 && slot <= 1; }

bool port_ok(const LauncherModel* m, int port) { return m && port >= 0 && port < launcher_model_pak_ports(m); }

// Fetches the cartridge record of a Transfer Pak port again from the host.
void refresh_tpak_record(LauncherModel* m, int port) {
  // Cleared before any check, so that a missing callback, an empty path or a failed inspection
  // leaves no record of the previous cartridge.
  std::memset(m->tpak_records[port], 0, sizeof m->tpak_records[port]);
  m->tpak_record_valid[port] = 0;
  const RecompLauncherCSettings& s = m->settings;
  if (!m->inspect_tpak || !s.tpak_rom_path[port][0]) return;
  // The host fills a local buffer, and only a successful answer is copied, so a half-written
  // record never reaches the model.
  uint8_t record[152] = {};
  if (m->inspect_tpak(s.tpak_rom_path[port], s.tpak_save_path[port][0] ? s.tpak_save_path[port] : nullptr, record)) {
    std::memcpy(m->tpak_records[port], record, sizeof record);
    m->tpak_record_valid[port] = 1;
  }
}

// Blanks and tabs around a typed text are dropped; the rest is cut to fit.
void set_trimmed(char* out, size_t size, const char* text) {
  if (!text) {
    out[0] = 0;
    return;
  }
  const char* b = text;
  while (*b == ' ' || *b == '\t') ++b;
  size_t n = std::strlen(b);
  while (n > 0 && (b[n - 1] == ' ' || b[n - 1] == '\t')) --n;
  // Cut after trimming, so blanks do not use up room. With size 6, "  1234567 " becomes "12345". A
  // text of blanks alone gives an empty string. The move below copes with text that overlaps the
  // output.
  if (n > size - 1) n = size - 1;
  std::memmove(out, b, n);
  out[n] = 0;
}

}  // namespace

void launcher_model_set_memcard_path(LauncherModel* m, int slot, const char* path) {
  if (!slot_ok(m, slot)) return;
  lm_copy(m->settings.memcard_path[slot], path);
  m->memcard_fresh[slot] = 0;
  lm_inspect_memcard(m, slot);
}

// Formats the file first and changes nothing in the model when that fails.
void launcher_model_new_memcard(LauncherModel* m, int slot, const char* path) {
  if (!slot_ok(m, slot) || lm_empty(path)) return;
  if (gantry_memcard_format_file(path) != 0) return;
  launcher_model_set_memcard_path(m, slot, path);
  // Has to follow the call above, which resets this flag.
  m->memcard_fresh[slot] = 1;
}

void launcher_model_toggle_memcard(LauncherModel* m, int slot) {
  if (!slot_ok(m, slot)) return;
  m->settings.memcard_inserted[slot] = m->settings.memcard_inserted[slot] == 0 ? 1 : 0;
}

// The answer is the memcard_flags bit mask, so blocks 0 and 2 taken give 5. Sources are tried in
// order: a successful inspection, a freshly formatted card or a host inspector that could not read
// the card (both 0), then the profile's inspector.
int launcher_model_memcard_blocks_used(LauncherModel* m, int slot) {
  if (!m || slot < 0 || slot > 1) return 0;
  if (m->memcard_present[slot]) return m->memcard_flags[slot];
  if (m->memcard_fresh[slot] || m->inspect_memcard) return 0;
  if (m->profile && m->profile->inspect_memcard) {
    if (m->profile->inspect_memcard(m, slot)) return m->memcard_flags[slot];
  }
  // A card nobody can read is shown with a few blocks taken, so the panel
  // does not claim an empty card.
  return slot == 0 ? 37 : 9;
}

int launcher_model_multitap_available(const LauncherModel* m) { return m && m->player_count > 2 && is_psx(m); }

int launcher_model_multitap_enabled(const LauncherModel* m) {
  return launcher_model_multitap_available(m) && m->settings.multitap != 0;
}

// Two players without the multitap on this profile, otherwise the descriptor's count kept within 1
// to 8.
int launcher_model_visible_player_count(const LauncherModel* m) {
  if (!m) return 1;
  if (is_psx(m) && m->player_count > 2 && !m->settings.multitap) return 2;
  return lm_clamp(m->player_count, 1, 8);
}

void launcher_model_toggle_multitap(LauncherModel* m) {
  if (!m || m->player_count < 3 || !is_psx(m)) return;
  m->settings.multitap = m->settings.multitap ? 0 : 1;
  int visible = m->settings.multitap ? lm_clamp(m->player_count, 1, 8) : 2;
  // The index counts from 0 and must stay on a visible player: with player 3 selected, turning the
  // multitap off moves it to 1.
  if (m->config_player >= visible) m->config_player = visible - 1;
}

// Not offered when the pad mode is fixed and its default is 2.
int launcher_model_multitap_analog_available(const LauncherModel* m) {
  return m && m->player_count > 2 && is_psx(m) && !(!m->pad_mode_choosable && m->default_pad_mode == 2);
}

int launcher_model_multitap_analog_enabled(const LauncherModel* m) {
  return launcher_model_multitap_analog_available(m) && m->settings.multitap_analog != 0;
}

void launcher_model_toggle_multitap_analog(LauncherModel* m) {
  if (!launcher_model_multitap_analog_available(m)) return;
  m->settings.multitap_analog = m->settings.multitap_analog ? 0 : 1;
}

int launcher_model_virtual_stylus_available(const LauncherModel* m) { return m && m->virtual_stylus_offered; }

// Zero counts as on, so only a negative setting disables the stylus; the toggle writes -1 or 1.
int launcher_model_virtual_stylus_enabled(const LauncherModel* m) {
  return launcher_model_virtual_stylus_available(m) && m->settings.virtual_stylus >= 0;
}

void launcher_model_toggle_virtual_stylus(LauncherModel* m) {
  if (!launcher_model_virtual_stylus_available(m)) return;
  m->settings.virtual_stylus = m->settings.virtual_stylus >= 0 ? -1 : 1;
}

void launcher_model_set_tpak_rom(LauncherModel* m, int port, const char* path) {
  if (!port_ok(m, port)) return;
  lm_copy(m->settings.tpak_rom_path[port], path);
  // Choosing a ROM switches the port on, even if it had been turned off by hand. An empty path
  // leaves the switch alone.
  if (m->settings.tpak_rom_path[port][0]) m->settings.tpak_enabled[port] = 1;
  refresh_tpak_record(m, port);
}

void launcher_model_set_tpak_save(LauncherModel* m, int port, const char* path) {
  if (!port_ok(m, port)) return;
  lm_copy(m->settings.tpak_save_path[port], path);
  // The inspector receives the save path as well, so a new save also calls for a new record.
  refresh_tpak_record(m, port);
}

void launcher_model_clear_tpak(LauncherModel* m, int port) {
  if (!port_ok(m, port)) return;
  m->settings.tpak_rom_path[port][0] = 0;
  m->settings.tpak_save_path[port][0] = 0;
  m->settings.tpak_enabled[port] = 0;
  std::memset(m->tpak_records[port], 0, sizeof m->tpak_records[port]);
  m->tpak_record_valid[port] = 0;
}

// The setting has three states: 1 is on, -1 is off, and 0 follows whether a ROM is chosen.
int launcher_model_tpak_enabled(const LauncherModel* m, int port) {
  if (!port_ok(m, port)) return 0;
  int e = m->settings.tpak_enabled[port];
  return e == 1 || (e == 0 && m->settings.tpak_rom_path[port][0]);
}

void launcher_model_toggle_tpak(LauncherModel* m, int port) {
  if (!port_ok(m, port)) return;
  // Writes an explicit choice: a port at 0 with a ROM goes to -1, and one at 0 without a ROM goes
  // to 1.
  m->settings.tpak_enabled[port] = launcher_model_tpak_enabled(m, port) ? -1 : 1;
}

void launcher_model_set_solar_zip(LauncherModel* m, const char* text) {
  if (!m || !m->solar_offered) return;
  set_trimmed(m->settings.solar_zip, sizeof m->settings.solar_zip, text);
}

void launcher_model_set_solar_country(LauncherModel* m, const char* text) {
  if (!m || !m->solar_offered) return;
  set_trimmed(m->settings.solar_country, sizeof m->settings.solar_country, text);
}

void launcher_model_set_solar_source(LauncherModel* m, int v) {
  if (!m || !m->solar_offered) return;
  m->settings.solar_source = v ? 1 : 0;
}

void launcher_model_set_solar_manual_step(LauncherModel* m, int n) {
  if (!m || !m->solar_offered) return;
  m->settings.solar_manual_step = lm_clamp(n, 0, 8);
}

void launcher_model_set_solar_full_sun(LauncherModel* m, int n) {
  if (!m || !m->solar_offered) return;
  // Out-of-range values are pulled to the nearest end: 50 becomes 300.
  m->settings.solar_full_sun = lm_clamp(n, 300, 1200);
}
