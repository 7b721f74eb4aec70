/*
 * Reports no session on each call, whatever the game does.
 */
#include "game/netplay_absent.h"

int snes_netplay_active() { return 0; }
