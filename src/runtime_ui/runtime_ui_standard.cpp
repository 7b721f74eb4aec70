/*
 * Builds a settings overlay from flag bits. The create function counts the items the flags and the
 * host's extras will need, allocates a table of exactly that size, lets Filler append them in menu
 * order, and passes the table to recomp_runtime_ui_create. The count and the run of appends must
 * match, since Filler does not check for the end of the table. Up to three side arrays go with it:
 * confirmation texts, indexed like the items, and the labels and values of the view-mode choice.
 * On failure these blocks are freed; on success the ui takes them over.
 */
#include "runtime_ui/runtime_ui_standard.h"

#include <cstdlib>

namespace {

// These lists come without a table of values and their items run from 0 to N - 1, so an option's
// position is its value. Reordering a list would change what a host's stored number selects.
const char* const kFullscreenChoices[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kTextureFilterChoices[] = {"Nearest", "Linear"};
const char* const kFmvFilterChoices[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

// Stray high bits must go before the flags are counted, or the table would get slots that nothing
// fills. A new flag at bit 22 needs a wider mask, else it is dropped here.
constexpr uint64_t kStandardBits = (1ull << 22) - 1;

// Appends items at the next free slot of the table being built.
struct Filler {
  RecompRuntimeUiItem* items;
  // Runs parallel to items, with null for an item that needs no confirmation. The pointer itself
  // is null unless a confirming action was asked for.
  const char** confirm;
  size_t used;

  // Clears the slot first, so fields not passed here, such as the choice pointers, start as zero.
  // The table never moves while it is filled, so the returned reference stays good for setting
  // them. There is no bounds check: the total must cover each call.
  RecompRuntimeUiItem& add(const char* id, const char* section, const char* label, const char* description,
                           int32_t kind, int32_t min, int32_t max, int32_t step) {
    RecompRuntimeUiItem& it = items[used++];
    it = RecompRuntimeUiItem{};
    it.id = id;
    it.section = section;
    it.label = label;
    it.description = description;
    it.kind = kind;
    it.min = min;
    it.max = max;
    it.step = step;
    return it;
  }
  void toggle(const char* id, const char* section, const char* label, const char* description) {
    add(id, section, label, description, kRecompRuntimeUiToggle, 0, 1, 1);
  }
  void range(const char* id, const char* section, const char* label, const char* description, int32_t min,
             int32_t max, int32_t step) {
    add(id, section, label, description, kRecompRuntimeUiRange, min, max, step);
  }
  // Takes N from the array itself, so the count and the maximum cannot disagree: four FMV filters
  // give 4 choices and a maximum of 3.
  template <size_t N>
  void choice(const char* id, const char* section, const char* label, const char* description,
              const char* const (&options)[N]) {
    RecompRuntimeUiItem& it =
        add(id, section, label, description, kRecompRuntimeUiChoice, 0, static_cast<int32_t>(N) - 1, 1);
    it.choices = options;
    it.choice_count = N;
  }
  // The text has to be stored before add moves used on; afterwards it would land on the next
  // item's slot.
  void action(const char* id, const char* label, const char* description, const char* confirm_text = nullptr) {
    if (confirm_text) confirm[used] = confirm_text;
    add(id, "System", label, description, kRecompRuntimeUiAction, 0, 0, 0);
  }
};

int32_t bound_or(int32_t v, int32_t fallback) { return v > 0 ? v : fallback; }

}  // namespace

// Labels and extra items' strings are stored as pointers, not duplicated, so they must stay valid
// as long as the ui uses them.
RecompRuntimeUi* recomp_runtime_ui_create_standard(const RecompRuntimeUiStandardDesc* desc) {
  if (!desc) return nullptr;
  const uint64_t flags = desc->flags & kStandardBits;
  auto has = [flags](uint64_t bit) { return (flags & bit) != 0; };
  // A null table makes its count irrelevant.
  const size_t extra = desc->extra_items ? desc->extra_item_count : 0;
  // One slot per flag, one more for the backdrop's second item, then the extras: fullscreen and
  // backdrop with three extras make 2 + 1 + 3 = 6.
  const size_t total =
      static_cast<size_t>(__builtin_popcountll(flags)) + (has(kRecompRuntimeUiStdMenuBackdrop) ? 1 : 0) + extra;
  if (total == 0) return nullptr;

  auto* items = static_cast<RecompRuntimeUiItem*>(std::calloc(total, sizeof(RecompRuntimeUiItem)));
  // Starting at null lets release run at any later point, as freeing null does nothing.
  const char** confirm = nullptr;
  const char** view_labels = nullptr;
  int* view_values = nullptr;
  auto release = [&] {
    std::free(items);
    std::free(confirm);
    std::free(view_labels);
    std::free(view_values);
  };
  if (!items) return nullptr;
  if (has(kRecompRuntimeUiStdReturnToLauncher) || has(kRecompRuntimeUiStdQuit)) {
    // Sized for the whole table although two entries at most are filled, because it is looked up
    // by item index.
    confirm = static_cast<const char**>(std::calloc(total, sizeof(const char*)));
    if (!confirm) {
      release();
      return nullptr;
    }
  }
  size_t view_count = 0;
  if (has(kRecompRuntimeUiStdViewMode)) {
    // Must count the same options as the appends below. The values are fixed codes, not positions:
    // with only the adaptive bit set the labels are native and adaptive and the values 0 and 2.
    const size_t n = 1 + ((desc->view_modes & kRecompRuntimeUiViewFixed) ? 1 : 0) +
                     ((desc->view_modes & kRecompRuntimeUiViewAdaptive) ? 1 : 0);
    view_labels = static_cast<const char**>(std::calloc(n, sizeof(const char*)));
    view_values = static_cast<int*>(std::calloc(n, sizeof(int)));
    if (!view_labels || !view_values) {
      release();
      return nullptr;
    }
    view_labels[view_count] = desc->view_native_label ? desc->view_native_label : "Native";
    view_values[view_count++] = 0;
    if (desc->view_modes & kRecompRuntimeUiViewFixed) {
      view_labels[view_count] = desc->view_fixed_label ? desc->view_fixed_label : "16:9 fixed";
      view_values[view_count++] = 1;
    }
    if (desc->view_modes & kRecompRuntimeUiViewAdaptive) {
      view_labels[view_count] = desc->view_adaptive_label ? desc->view_adaptive_label : "Adaptive";
      view_values[view_count++] = 2;
    }
  }

  // The order of the tests below is the order of the items, whatever their bit numbers. Each test
  // must add as many items as its flag was counted for.
  Filler f{items, confirm, 0};
  if (has(kRecompRuntimeUiStdFullscreen))
    f.choice("display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.",
             kFullscreenChoices);
  if (has(kRecompRuntimeUiStdWindowScale))
    f.range("display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.", 1,
            bound_or(desc->max_window_scale, 8), 1);
  if (has(kRecompRuntimeUiStdViewMode)) {
    // The range stays 0 to 2 even with fewer options, since adaptive has the value 2 wherever it
    // stands in the list.
    RecompRuntimeUiItem& it = f.add("display.view_mode", "Display", "View mode",
                                    "Native, fixed widescreen, or live window aspect.", kRecompRuntimeUiChoice, 0, 2, 1);
    it.choices = view_labels;
    it.choice_count = view_count;
    it.choice_values = view_values;
  }
  if (has(kRecompRuntimeUiStdWidescreenHud))
    f.toggle("display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges.");
  if (has(kRecompRuntimeUiStdMenuBackdrop)) {
    f.range("display.menu_dim", "Display", "Game dimming", "How dark the game gets behind a menu.", 0, 100, 10);
    f.range("display.menu_opacity", "Display", "Menu opacity", "How solid the menus' backgrounds are.", 0, 100, 10);
  }
  if (has(kRecompRuntimeUiStdIntegerScale))
    f.toggle("graphics.integer_scale", "Graphics", "Integer scaling", "Snap output to whole native-pixel multiples.");
  if (has(kRecompRuntimeUiStdLinearFilter))
    f.toggle("graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image.");
  if (has(kRecompRuntimeUiStdTextureFilter))
    f.choice("graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.",
             kTextureFilterChoices);
  if (has(kRecompRuntimeUiStdFmvFilter))
    f.choice("graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.",
             kFmvFilterChoices);
  if (has(kRecompRuntimeUiStdResolutionScale))
    f.range("graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.", 1,
            bound_or(desc->max_resolution_scale, 8), 1);
  if (has(kRecompRuntimeUiStdColorCorrection))
    f.toggle("graphics.color_correction", "Graphics", "Color correction",
             "Use display-aware handheld color correction.");
  if (has(kRecompRuntimeUiStdLcdGhosting))
    f.toggle("graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response.");
  if (has(kRecompRuntimeUiStdAudioEnabled))
    f.toggle("audio.enabled", "Audio", "Audio", "Enable or mute game audio output.");
  if (has(kRecompRuntimeUiStdVolume))
    f.range("audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", 0, 100, 5);
  if (has(kRecompRuntimeUiStdResume))
    f.action("system.resume", "Resume game", "Close settings and return to the game.");
  if (has(kRecompRuntimeUiStdStateSlot))
    f.range("system.state_slot", "System", "State slot", "The slot Save state and Load state use.", 1,
            bound_or(desc->max_state_slot, 10), 1);
  if (has(kRecompRuntimeUiStdSaveState)) f.action("system.save_state", "Save state", "Save the current state.");
  if (has(kRecompRuntimeUiStdLoadState))
    f.action("system.load_state", "Load state", "Load the current state slot.");
  if (has(kRecompRuntimeUiStdPauseInMenu))
    f.toggle("system.pause_in_menu", "System", "Pause in menu", "Hold the game while a menu is open.");
  if (has(kRecompRuntimeUiStdReset)) f.action("system.reset", "Reset game", "Reset the emulated machine.");
  // Leaving the game loses unsaved play, so these two ask for a second press.
  if (has(kRecompRuntimeUiStdReturnToLauncher))
    f.action("system.return_to_launcher", "Return to launcher", "Close the game, open the launcher. Press twice.",
             "Press again for the launcher");
  // A further action with a confirmation text must also join the test that allocates confirm, or
  // the text would be written through a null pointer.
  if (has(kRecompRuntimeUiStdQuit))
    f.action("system.quit", "Quit game", "Close the game. Press twice.", "Press again to quit");
  // Extras are copied as whole structs, and their confirmation entries stay null. Afterwards used
  // equals total.
  for (size_t i = 0; i < extra; i++) items[f.used++] = desc->extra_items[i];

  // Works on a copy, so the caller's descriptor keeps its own items and count.
  RecompRuntimeUiDesc base = desc->base;
  base.items = items;
  base.item_count = f.used;
  RecompRuntimeUi* ui = recomp_runtime_ui_create(&base);
  if (!ui) {
    release();
    return nullptr;
  }
  // From here the ui holds the four blocks, so release must not run any more. These fields are set
  // only after recomp_runtime_ui_create returns, so it cannot rely on them.
  ui->std_items = items;
  ui->std_view_labels = view_labels;
  ui->std_view_values = view_values;
  ui->confirm_texts = confirm;
  return ui;
}
