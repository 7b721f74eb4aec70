#pragma once
// The program's one way to replace a file that holds the user's data: the new
// bytes go to "<file>.tmp" beside the target, are flushed to the disk, and one
// rename publishes them; the folder is flushed after. A crash or a full disk
// at any point leaves either the old file or the new one, never a cut one.
// A symbolic link stays a link: its final target is what gets replaced.
#include <cstddef>
#include <string>

// Replaces `path` with `size` bytes. On failure the previous file is left
// untouched, the temporary file is removed and `error` (when given) says what
// failed, naming the file.
bool atomic_file_write(const char* path, const void* data, size_t size, std::string* error = nullptr);
inline bool atomic_file_write(const char* path, const std::string& text, std::string* error = nullptr) {
  return atomic_file_write(path, text.data(), text.size(), error);
}

// Reads a text file that a writer is about to rewrite in part. Results:
//   1  read whole into `out`
//   0  the file does not exist (`out` cleared): the writer may create it
//  -1  it exists but must not be rewritten: it cannot be opened or read to its
//      end, is not a regular file, is larger than any text file the program
//      keeps (kUserTextFileMax), or holds NUL bytes (not text). `error` names
//      the file and the reason.
int atomic_file_read_existing(const char* path, std::string* out, std::string* error = nullptr);

// The path a write to `path` really replaces (a symbolic link's final target).
std::string atomic_file_resolve_target(const char* path);

// Test hooks. A chosen step fails (with EIO) on every write until reset with
// kAtomicStepNone; the before-rename hook runs with the temporary file
// complete and flushed, just before the rename (a test may kill the process
// there).
enum AtomicFileStep {
  kAtomicStepNone = 0,
  kAtomicStepOpen,
  kAtomicStepWrite,
  kAtomicStepSync,
  kAtomicStepRename,
};
void atomic_file_fail_step_for_tests(AtomicFileStep step);
void atomic_file_before_rename_hook_for_tests(void (*hook)(const char* tmp_path));
