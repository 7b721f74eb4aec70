#pragma once
// The save-state menu: an in-game panel over the frozen game listing the 12
// save slots and the quick slot with a thumbnail and date each, driven by pad
// samples and keys from the host's menu loop. Each saved slot gets a 128 x 112
// thumbnail file "<slot path>.thumb" ("STHB", width, height, pixels) beside it.
#include <cstddef>
#include <cstdint>

#include "services/snapshot.h"

constexpr int kSavestateThumbWidth = 128;
constexpr int kSavestateThumbHeight = 112;
constexpr int kSavestatePanelWidth = 512;
constexpr int kSavestatePanelHeight = 448;
constexpr int kSavestateComposeCapacity = 262144;  // pixels
// The panel's rows (of its 448) that hold no text across its whole width:
// below the lowest text of the third slot row and above the footer's
// buttons. A notice drawn while the menu is open goes there, so it covers
// none of the menu's words.
constexpr int kSavestatePanelNoticeTop = 369;
constexpr int kSavestatePanelNoticeBottom = 397;
constexpr size_t kSavestateThumbFileSize = 12 + 4 * kSavestateThumbWidth * kSavestateThumbHeight;

// Runtime pad word bits the menu reads.
constexpr uint32_t kSavestatePadB = 1u << 0;
constexpr uint32_t kSavestatePadSelect = 1u << 2;
constexpr uint32_t kSavestatePadUp = 1u << 4;
constexpr uint32_t kSavestatePadDown = 1u << 5;
constexpr uint32_t kSavestatePadA = 1u << 8;
constexpr uint32_t kSavestatePadX = 1u << 9;
constexpr uint32_t kSavestatePadR = 1u << 11;
constexpr uint32_t kSavestateMenuChord = kSavestatePadSelect | kSavestatePadR;  // 0x804

// Host compose callback: fills (pixels, capacity) with a presentable frame and
// its size; non-zero when it did.
typedef int (*SnesSavestateCompose)(uint32_t* pixels, int capacity, int* width, int* height);

bool snes_savestate_menu_is_open();
int snes_savestate_menu_selected();
int snes_savestate_menu_poll_open(uint32_t pad);
void snes_savestate_menu_poll_nav(uint32_t pad, int32_t now_ms);
void snes_savestate_menu_handle_key(int key, int repeat);
void snes_savestate_menu_close();
uint32_t snes_savestate_menu_filter_guest_input(uint32_t pad);
void snes_savestate_menu_set_compose(SnesSavestateCompose callback);
void snes_savestate_menu_note_frame(const uint32_t* pixels, int width, int height);
void snes_savestate_menu_note_slot_saved(int slot);
// Saves `slot` as RtlSaveLoad does and, when that worked, its thumbnail (the
// last picture of the game the player saw), as every save outside the menu
// does: a save key and the autosave at quit. A slot not saved keeps its
// thumbnail; `why` (when given) says why it was not saved.
bool snes_savestate_save_slot(int slot, SnapshotWhy* why = nullptr);
// Tells the player on screen how a save of `slot` went (from the menu or a
// save key): "Slot N saved" or "Slot N save failed", N as the menu numbers
// the slot; the quick slot has its own words. A failure with a reason in a
// few words (`why`: snapshot_why_shown, e.g. kSnapshotReadOnly) says it:
// "Slot N not saved: read-only".
void snes_savestate_announce_save(int slot, bool ok, const char* why = nullptr);
// The same for a load (from the menu or a load key): "Slot N loaded", "Slot N
// empty" or "Slot N load failed"; a state of another cartridge has been told
// by the load itself.
void snes_savestate_announce_load(int slot, SnapshotLoad outcome);
// The slot the host saves at quit and loads at start (-1: none). The menu
// marks it, and a save into it says it is the autosave slot.
void snes_savestate_set_autosave_slot(int slot);
bool snes_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
void snes_savestate_menu_viewport(int width, int height, int* x, int* y, int* w, int* h);
// The status line ("" when empty).
const char* snes_savestate_menu_status();

// Netplay entry points (a netplay layer calls them; none in this program).
void snes_savestate_menu_netplay_show();
void snes_savestate_menu_netplay_hide();
void snes_savestate_menu_netplay_cursor(int slot);
void snes_savestate_menu_netplay_status(const char* format, int slot, ...);
bool snes_savestate_menu_netplay_write_slot(int slot);

// Downsamples a packed frame into a 128 x 112 thumbnail (source row =
// height * y / 112, column = x * width / 128, alpha forced to 0xFF).
void snes_savestate_thumbnail_downsample(uint32_t* thumb, const uint32_t* pixels, int width, int height);

// Tests: back to the start state.
void snes_savestate_menu_reset_for_tests();
