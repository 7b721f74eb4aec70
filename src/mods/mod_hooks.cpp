// The game hooks trusted plugins fill (reset, per-frame and APU-port write
// callbacks, a cartridge SRAM request) and the plugin registry. The frame
// loop, the I/O router and the cartridge loader call in here.
#include <algorithm>
#include <vector>

#include "hw/neighbours.h"
#include "mods/mod_runtime_internal.h"

namespace Tessera {

namespace {

std::vector<SnesModCallbackFn>& reset_callbacks() {
  static std::vector<SnesModCallbackFn> list;
  return list;
}
std::vector<SnesModCallbackFn>& frame_callbacks() {
  static std::vector<SnesModCallbackFn> list;
  return list;
}
std::vector<SnesModApuWriteFn>& apu_write_callbacks() {
  static std::vector<SnesModApuWriteFn> list;
  return list;
}
uint32_t s_synthetic_sram_size = 0;

template <typename Fn>
int add_unique(std::vector<Fn>& list, Fn fn) {
  if (!fn) return 0;
  if (std::find(list.begin(), list.end(), fn) == list.end()) list.push_back(fn);
  return 1;
}

int register_plugin(const char* id, SnesModActivationFn fn, bool presentation) {
  if (!id || !fn || !valid_id(id)) return 0;
  auto& registry = registered_plugins();
  auto it = registry.find(id);
  if (it != registry.end() && it->second.activate && it->second.activate != fn) return 0;
  RegisteredPlugin& entry = registry[id];
  entry.activate = fn;
  if (presentation) entry.presentation = true;
  return 1;
}

}  // namespace

std::map<std::string, RegisteredPlugin>& registered_plugins() {
  static std::map<std::string, RegisteredPlugin> registry;
  return registry;
}

void mod_runtime_activate_plugins() {
  Runtime& rt = state();
  if (!rt.initialized) return;
  frame_callbacks().clear();
  apu_write_callbacks().clear();
  s_synthetic_sram_size = 0;
  // Copies: a callback may register more hooks while the lists are walked.
  const std::vector<SnesModCallbackFn> resets = reset_callbacks();
  for (SnesModCallbackFn fn : resets) fn();
  const std::vector<ResolvedPlugin> plugins = rt.committed_validation.plugins;
  for (const ResolvedPlugin& plugin : plugins)
    if (plugin.activate) plugin.activate();
}

void mod_hooks_reset_for_tests() {
  registered_plugins().clear();
  reset_callbacks().clear();
  frame_callbacks().clear();
  apu_write_callbacks().clear();
  s_synthetic_sram_size = 0;
}

}  // namespace Tessera

using namespace Tessera;

void snes_mod_runtime_activate_plugins_c() {
  mod_boundary_void("snes_mod_runtime_activate_plugins_c", [] { mod_runtime_activate_plugins(); });
}

void snes_mod_runtime_frame_tick_c() {
  auto& list = frame_callbacks();
  if (list.empty()) return;
  mod_boundary_void("snes_mod_runtime_frame_tick_c", [&] {
    for (size_t i = 0; i < list.size(); i++)
      if (list[i]) list[i]();
  });
}

int snes_mod_runtime_filter_apu_write_c(uint16_t addr, uint8_t value) {
  auto& list = apu_write_callbacks();
  if (list.empty()) return 0;  // the common case: every APU port write passes here
  return mod_boundary("snes_mod_runtime_filter_apu_write_c", 0, [&] {
    for (size_t i = 0; i < list.size(); i++)
      if (list[i] && list[i](addr, value)) return 1;
    return 0;
  });
}

uint32_t snes_mod_runtime_synthetic_sram_size_c() { return s_synthetic_sram_size; }

int snes_mod_runtime_plugins_registered_c() { return registered_plugins().empty() ? 0 : 1; }

namespace {
// The cartridge loader, the I/O router and the frame loop sit below the mod
// runtime and call these through hooks. Everything they report lives in this
// file, so where it is not linked the hooks' absent answers are the same.
[[maybe_unused]] const bool s_machine_hooks_installed =
    (g_mod_synthetic_sram_size_hook = snes_mod_runtime_synthetic_sram_size_c,
     g_mod_filter_apu_write_hook = snes_mod_runtime_filter_apu_write_c,
     g_mod_frame_tick_hook = snes_mod_runtime_frame_tick_c, true);
}  // namespace

int snes_mod_request_synthetic_sram_c(uint32_t size) {
  if (size < 1024 || size > 131072 || (size & (size - 1)) != 0) return 0;
  if (s_synthetic_sram_size != 0 && s_synthetic_sram_size != size) return 0;
  s_synthetic_sram_size = size;
  return 1;
}

int snes_mod_register_activation_plugin(const char* plugin_id, SnesModActivationFn activate) {
  return mod_boundary("snes_mod_register_activation_plugin", 0,
                      [&] { return register_plugin(plugin_id, activate, false); });
}
int snes_mod_register_presentation_plugin(const char* plugin_id, SnesModActivationFn activate) {
  return mod_boundary("snes_mod_register_presentation_plugin", 0,
                      [&] { return register_plugin(plugin_id, activate, true); });
}
int snes_mod_register_reset_callback(SnesModCallbackFn fn) {
  return mod_boundary("snes_mod_register_reset_callback", 0, [&] { return add_unique(reset_callbacks(), fn); });
}
int snes_mod_register_frame_callback(SnesModCallbackFn fn) {
  return mod_boundary("snes_mod_register_frame_callback", 0, [&] { return add_unique(frame_callbacks(), fn); });
}
int snes_mod_register_apu_write_callback(SnesModApuWriteFn fn) {
  return mod_boundary("snes_mod_register_apu_write_callback", 0,
                      [&] { return add_unique(apu_write_callbacks(), fn); });
}
