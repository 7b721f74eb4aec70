#pragma once
// A settings overlay with the items most game hosts share (display,
// graphics, audio, system), chosen by flag bits, plus the host's own items
// appended after them. The host's callbacks recognise the standard items by
// their ids ("display.fullscreen", "audio.volume", "system.quit" ...).
#include <cstddef>
#include <cstdint>

#include "runtime_ui/runtime_ui.h"

// Flag bits of `RecompRuntimeUiStandardDesc::flags`, one per standard item
// (kRecompRuntimeUiStdMenuBackdrop adds two). Bits 22 to 63 add nothing.
enum : uint64_t {
  kRecompRuntimeUiStdFullscreen = 1ull << 0,
  kRecompRuntimeUiStdWindowScale = 1ull << 1,
  kRecompRuntimeUiStdViewMode = 1ull << 2,
  kRecompRuntimeUiStdWidescreenHud = 1ull << 3,
  kRecompRuntimeUiStdIntegerScale = 1ull << 4,
  kRecompRuntimeUiStdLinearFilter = 1ull << 5,
  kRecompRuntimeUiStdTextureFilter = 1ull << 6,
  kRecompRuntimeUiStdResolutionScale = 1ull << 7,
  kRecompRuntimeUiStdColorCorrection = 1ull << 8,
  kRecompRuntimeUiStdLcdGhosting = 1ull << 9,
  kRecompRuntimeUiStdAudioEnabled = 1ull << 10,
  kRecompRuntimeUiStdVolume = 1ull << 11,
  kRecompRuntimeUiStdResume = 1ull << 12,
  kRecompRuntimeUiStdSaveState = 1ull << 13,
  kRecompRuntimeUiStdLoadState = 1ull << 14,
  kRecompRuntimeUiStdReset = 1ull << 15,
  kRecompRuntimeUiStdFmvFilter = 1ull << 16,
  kRecompRuntimeUiStdReturnToLauncher = 1ull << 17,
  kRecompRuntimeUiStdQuit = 1ull << 18,
  kRecompRuntimeUiStdMenuBackdrop = 1ull << 19,
  kRecompRuntimeUiStdPauseInMenu = 1ull << 20,
  kRecompRuntimeUiStdStateSlot = 1ull << 21,
};

// Options of the view-mode item (`view_modes`); the native option is always there.
constexpr uint32_t kRecompRuntimeUiViewFixed = 1u << 1;
constexpr uint32_t kRecompRuntimeUiViewAdaptive = 1u << 2;

struct RecompRuntimeUiStandardDesc {
  RecompRuntimeUiDesc base;           // used unchanged but for items and item_count
  uint64_t flags;
  uint32_t view_modes;
  const char* view_native_label;      // null means "Native"
  const char* view_fixed_label;       // null means "16:9 fixed"
  const char* view_adaptive_label;    // null means "Adaptive"
  int32_t max_window_scale;           // 0 or less means 8
  int32_t max_resolution_scale;       // 0 or less means 8
  const RecompRuntimeUiItem* extra_items;
  size_t extra_item_count;
  int32_t max_state_slot;             // 0 or less means 10
};

// Null for a null descriptor, when no item results, or when memory runs out;
// nothing is left allocated then. The ui owns the item table it builds.
RecompRuntimeUi* recomp_runtime_ui_create_standard(const RecompRuntimeUiStandardDesc* desc);
