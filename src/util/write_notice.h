#pragma once
// Failures to write one of the user's files, said once for one thing the
// player asked for. Several writers may try the same file for it, one after
// another: PLAY in the launcher remembers the ROM in rom.cfg (the launcher,
// then the game once the ROM has loaded) and puts the settings into
// config.ini (the launcher's own, then the game's keys); the options menu's
// SAVE puts back its settings in more than one write. A file that cannot be
// written then fails each of them for the same reason, which the player
// should read once for that PLAY or that press, not once per writer, and
// again at the next one.
#include <string>

// A new request begins (a PLAY, a press of SAVE, the quit): whatever was
// said before is news again.
void write_notice_new_request();

// Whether `what` (the words that say why a write of `file` failed) was said
// already in this request, and the file not written since: true, say
// nothing. False the first time, and then it counts as said. A file counts
// by its folder's real path and its name, so "rom.cfg" and its full path
// are one file.
bool write_notice_said_before(const char* file, const std::string& what);

// A writer that has a bound of its own for repeats said `what`: the later
// writers of the request do not say it again.
void write_notice_note_said(const char* file, const std::string& what);

// `file` was written: its next failure is news.
void write_notice_written(const char* file);
