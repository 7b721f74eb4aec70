#pragma once
// The desktop host's entry: owns the process from main on (start-up, the main
// loop, shutdown) and returns the exit status: 0 normal end, 1 failure, 2 bad
// descriptor or command line, 3 an input script failed.
#include <cstdint>

struct DesktopGameHost;

int tessera_desktop_main(const DesktopGameHost* game, int argc, char** argv);

// The main loop (after start-up); returns when the run ends.
void RunMainLoop();
// Why the last main loop ended ("SDL_QUIT event", "RUN_FRAMES reached", ...).
const char* MainLoopEndReason();

struct RomRevision;
// The host's revision table: the game's rows and, when the descriptor's
// SHA-256 is not among them, a fallback row for it.
const RomRevision* HostRomCatalog(int* count);
// The revision table and the expected identity from the descriptor (start-up
// step; tests call it to stand in for start-up).
void HostPrepareIdentity(const DesktopGameHost* game);
// The expected SHA-256 (32 bytes) and CRC-32, or null (and 0) when the
// descriptor gives no usable digests.
const uint8_t* HostExpectedSha256(uint32_t* crc32);
// The mod runtime started; its "state.toml" ("" without mods).
bool HostModsReady();
// True when the build names no ROM digest and the mods target the ROM played.
bool HostModsFollowRom();
// With HostModsFollowRom: makes `rom` the mod target (re-initializing the
// mod runtime) when its digest differs from the target so far.
void HostModsRetarget(const char* rom);
const char* HostModStatePath();
// The running ROM's path ("" before one was chosen).
const char* HostRomPath();
