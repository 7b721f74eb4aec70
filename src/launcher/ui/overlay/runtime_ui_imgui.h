#pragma once
// Draws the in-game settings overlay with Dear ImGui, in the launcher's
// theme, for hosts that already run an ImGui frame over their game. Call it
// once per frame between starting and rendering the ImGui frame. Keyboard and
// gamepad navigation stay with the host (through
// `recomp_runtime_ui_handle_input`); the window reacts to the pointer, and to
// ImGui's own navigation only while a text is being edited.
//
// Two layouts: a fixed-size desktop window, and a touch layout
// (kRecompRuntimeUiLayoutTouch) that fills the display with finger-sized
// rows. The renderer keeps nothing between frames; all state is in the ui.
#include "runtime_ui/runtime_ui.h"

// Does nothing for a null ui, without an ImGui context, or with an empty display.
void recomp_runtime_ui_render_imgui(RecompRuntimeUi* ui);
