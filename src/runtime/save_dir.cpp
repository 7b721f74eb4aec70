/*
 * Calls mkdir for the save root and a differing quick-save root, relying on it to leave a folder
 * that already exists unchanged.
 */
#include "runtime/save_dir.h"

#include <sys/stat.h>

#include <cstring>

#include "runtime/sram/sram.h"

namespace {

void make_root(const char* root) {
  if (!root || !*root) return;
  if (std::strncmp(root, "saves/", 6) == 0) mkdir("saves", 0755);
  mkdir(root, 0755);
}

}  // namespace

void RtlEnsureSaveDir() {
  const char* root = RtlSaveRoot();
  make_root(root);
  const char* quick = RtlQuickSaveRoot();
  if (quick && *quick && std::strcmp(quick, root) != 0) make_root(quick);
}
