#pragma once
// MSU-1: the add-on data and audio chip behind registers $2000-$2007.
//
// The guest streams bytes from a data file ("<base>.msu") through a port and
// plays 44.1 kHz stereo tracks ("<base>-<n>.pcm"). The files live beside the
// ROM or in a folder the user names with TESSERA_MSU1; the track audio is
// resampled and mixed into the host's output after the S-DSP.
//
// One process-wide state, guarded by the audio lock: register access comes
// from the emulation thread, mixing from the audio thread (the track file and
// its read-ahead also by a lock of their own, see msu1_read_ahead). The state
// is not part of save states.
#include <cstddef>
#include <cstdint>

// Longest base path kept (characters, without the terminator).
constexpr size_t MSU1_BASE_MAX = 1023;
// Size of the path buffer handed to a track resolver.
constexpr size_t MSU1_TRACK_PATH_SIZE = 1056;

// Writes the file path of a track into out (out_size bytes, NUL-terminated)
// and returns true; false means the track does not exist.
typedef bool (*Msu1TrackResolver)(void* context, const char* base, unsigned track, char* out,
                                  size_t out_size);

// Called when the game registers. Resets the state (volume 255) and reads
// TESSERA_MSU1 (once per process; see msu1_reset_for_tests):
//   unset, empty, "0", "off", "false", "no"  -> off
//   "1", "on", "auto", "true" (any case)     -> on, base from the ROM path later
//   anything else                             -> on, that value is the base; a
//                                                directory is searched for a pack
// Returns 1 when MSU-1 is on, 0 when it stays off.
int msu1_init();

// In auto mode, the first non-empty ROM path fixes the base: the path without
// its extension. Later calls, and calls outside auto mode, change nothing.
void msu1_set_rom_path(const char* path);

// True when MSU-1 is on and its base is known; the register routing sends
// $2000-$2007 here only then.
bool msu1_enabled();

// Register access (addr & 7 selects the register). Without msu1_enabled a read
// gives 0 and a write does nothing. Both take the audio lock.
uint8_t msu1_read(uint16_t addr);
void msu1_write(uint16_t addr, uint8_t value);

// Adds the playing track to `count` interleaved stereo frames of host output
// at the current output rate (see msu1_set_output_rate_source). Takes frames
// read ahead first and reads the file itself only for what is missing.
void msu1_mix(int16_t* frames, int count);

// Reads the playing track ahead of the mixer, without the audio lock (it
// holds only MSU-1's own track lock). The audio thread calls it before it
// takes the audio lock to render a block, so that file reads never happen
// while the emulation thread may be waiting for that lock.
void msu1_read_ahead();

// Installs (or with null removes) a resolver used instead of "<base>-<n>.pcm"
// at the next track select.
void msu1_set_track_resolver(Msu1TrackResolver fn, void* context);

// --- seams ---------------------------------------------------------------
// The lock MSU-1 takes around its state: the audio lock (RtlApuLock /
// RtlApuUnlock) unless replaced; nulls restore the audio lock.
void msu1_set_audio_lock(void (*lock)(), void (*unlock)());
// The host output rate in Hz (RtlAudioOutputRate). Until set, 32040.
void msu1_set_output_rate_source(double (*rate)());

// --- tests -----------------------------------------------------------------
// Closes every file and clears the whole state, the resolver and the cached
// TESSERA_MSU1 value, so that the next msu1_init reads the variable again.
// The lock and rate wiring stay as they are.
void msu1_reset_for_tests();
