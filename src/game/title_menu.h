#pragma once
// The operations of a game's in-game options menu as the desktop host drives
// them: the host polls PollOpen every frame and, while IsOpen reports open,
// runs its frozen-game loop that feeds keys (SDL key codes) and pad words in
// and draws OverlayImage over the last game frame.
#include <cstdint>

struct TitleMenuOps {
  int (*PollOpen)(uint32_t pad);
  bool (*IsOpen)();
  void (*Open)();
  void (*HandleKey)(int32_t key, int repeat);
  void (*PollNav)(uint32_t pad, uint32_t now_ms);
  bool (*OverlayImage)(const uint32_t** pixels, int* width, int* height);
  void (*Close)();
  uint32_t hotkey;  // SDL key code
};

// What the options menu applies through the host (window mode, pixel shape,
// volume, the widescreen switch). The host installs its setters at start-up;
// without them the menu only changes the game layer's own settings. The
// setters that save return 0 when the host could not write its file.
struct WsMenuHostOps {
  void (*note_widescreen)(int on);  // the host's flag only, nothing saved
  int (*set_widescreen)(int on);
  int (*set_display)(int fullscreen, int aspect, int save);
  int (*set_volume)(int volume, int save);
};
void WsMenuBindHost(const WsMenuHostOps* ops);

// The game's options menu (hotkey F10).
extern const TitleMenuOps kWsTitleMenu;
// Closed, row 0, nothing held or unsaved (tests).
void ws_menu_reset_for_tests();
