// The match question on its own, so that tests of the game layer can stand in
// for it with a session of their own without clashing with the other entry
// points (services/netplay.cpp).
#include "services/netplay.h"

int snes_netplay_active() { return 0; }
