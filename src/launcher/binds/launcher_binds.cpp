#include "launcher/binds/launcher_binds.h"

#include "launcher/binds/launcher_ini.h"

const char* g_launcher_config_path = nullptr;
const char* g_launcher_keybinds_path = nullptr;

namespace {
int s_zapper_mouse = 1;
int s_zapper_crosshair = 1;
}  // namespace

void launcher_binds_set_zapper(int mouse, int crosshair) {
  s_zapper_mouse = mouse != 0;
  s_zapper_crosshair = crosshair != 0;
  const char* path = g_launcher_keybinds_path && *g_launcher_keybinds_path ? g_launcher_keybinds_path : "keybinds.ini";
  launcher_ini_kv_write(path, "zapper", "mouse", s_zapper_mouse ? "true" : "false");
  launcher_ini_kv_write(path, "zapper", "crosshair", s_zapper_crosshair ? "true" : "false");
}

void launcher_binds_zapper_flags(int* mouse, int* crosshair) {
  if (mouse) *mouse = s_zapper_mouse;
  if (crosshair) *crosshair = s_zapper_crosshair;
}

void launcher_binds_load(LauncherModel*, const char*, const char*) {}
