#pragma once
// The one netplay question the game layer asks: is a match under way. The
// play services' netplay entry points answer it (services/netplay.h); the
// game layer declares it here so it needs nothing from the layer above.
int snes_netplay_active();
