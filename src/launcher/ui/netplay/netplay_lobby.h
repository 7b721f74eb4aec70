#pragma once
// The lobby room (view 7): seats, chat, the room's dialogs and the lobby's
// mods. Everything reaches the netplay layer through the model's table.
#include <cstddef>

#include "launcher/ui/common/launcher_theme.h"
#include "launcher/ui/netplay/netplay_pages.h"

struct LauncherModel;

void draw_lobby(LauncherModel* model, const LauncherTheme& theme);
// The guest's request for their own copy of the game.
void lobby_pick_game_rom(LauncherModel* model);
// A read-only field whose text can be selected and copied.
void np_copyable_readonly_input(const char* id, char* text, size_t size, const LauncherTheme& theme);
// "host:port" split at the last ':'; the port is "7777" without one.
void lobby_split_lan_address(const char* address, char* host, size_t host_size, char* port, size_t port_size);
// The local slot-1 memory card is inserted and not an image the host found missing.
bool lobby_slot1_card_usable(const LauncherModel* model);

void draw_lobby_settings_modal(LauncherModel* model, const LauncherTheme& theme, const LobbySnapshot& snapshot);
void draw_lobby_swap_modal(LauncherModel* model, const LauncherTheme& theme, const LobbySnapshot& snapshot);
void draw_lobby_rom_modal(LauncherModel* model, const LauncherTheme& theme, const LobbySnapshot& snapshot);
void draw_lobby_mods_modal(LauncherModel* model, const LauncherTheme& theme, const LobbySnapshot& snapshot);
void draw_lobby_files_modal(LauncherModel* model, const LauncherTheme& theme, const LobbySnapshot& snapshot);

// While the clock is below it, seat-swap requests are declined unasked.
extern double s_swap_decline_until;

// One table of seats: group 0 the player seats, group 1 the spectators.
struct LobbySeatGroup {
  const RecompLauncherCNetplayMember* members;
  const bool* taken;
  int rows;
  int first_slot;
  bool spectator;
  const char* prefix;
};
struct LobbySeatContext {
  const LauncherTheme* theme;
  LobbySeatGroup groups[2];
  int group_count;
  LauncherModel* model;
  const RecompLauncherCNetplayCallbacks* np;
  const LobbySnapshot* snapshot;
  float line_height;
};
LobbySeatContext lobby_seat_context(LauncherModel* model, const LauncherTheme& theme,
                                    const RecompLauncherCNetplayCallbacks* np, const LobbySnapshot& snapshot);
void draw_lobby_seat_table(const LobbySeatContext& context, const char* id, const char* label, int group, int first,
                           int end);
// Forgets the files dialog's memory of the last missing-file list.
void lobby_mods_reset_for_tests();
// A row of slot `from` dropped on the row of slot `to` (in `to_group`).
void lobby_seat_drop(const LobbySeatContext& context, int from, int to_group, int to_row);
