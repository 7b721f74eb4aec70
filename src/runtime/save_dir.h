#pragma once
// Creates the folders saves are written to.

// Makes the save-root directory (mode 0755; "saves" first when the root lies
// under it) and, when set and different, the quick-save root the same way.
// Errors are ignored: the writer that follows reports what it cannot create.
void RtlEnsureSaveDir();
