#pragma once
// Input scripts ("--script"): pad presses, waits, work-RAM pokes and
// conditions, state loads, resets, turbo, dumps and quit, one command per
// line, driving the game without a person at the controls.
#include <cstdint>

// Parses the file and arms the run; a file that cannot be opened leaves no
// script.
void LoadScript(const char* path);
// One simulated frame: the pad mask to press (0 for none).
uint32_t TickScript();
// Writes every force poke into work RAM.
void ApplyScriptForcePokes();
void ScriptDump(const char* name, uint32_t frame);
uint32_t ParseButtonMask(const char* text);
// An owned buffer of count bytes, or null when the text is not an even run
// of hex digits fitting work RAM from `address`.
uint8_t* ParseHexBytes(uint32_t address, const char* text, uint32_t* count);

bool ScriptQuit();
bool ScriptFailed();
// Why the script ended the run: "script quit" for its quit line (also after
// a step that failed the script but let it run on), "script until timed out"
// for a failure that ended it there.
const char* ScriptEndReason();
// Bit 0: some press uses player 1; bit 1: player 2.
uint32_t ScriptControllers();
int ScriptEntryCount();

// Forgets the script and its force pokes (tests, and a second load).
void ScriptReset();
