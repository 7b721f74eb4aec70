#pragma once
// Netplay as the game layer sees it. This program runs no netplay session:
// until the play services provide the real entry points, the session is
// always absent. The play services replace this file with theirs.
int snes_netplay_active();
