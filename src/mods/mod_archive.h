#pragma once
// ".snesmod" archives: installing one into the mods folder, and packing an
// installed version into the stored-only image that travels between peers.
// Only the files of src/mods and their tests include this.
#include <cstdint>
#include <filesystem>
#include <string>

#include "mods/mod_runtime_internal.h"

namespace Tessera {

// The largest archive, and the largest sum of the sizes its entries declare.
inline constexpr uint64_t kArchiveLimit = 268435456;

// Installs the package version an archive holds under
// <mods_root>/packages/<id>/<version>. On failure `error` holds the one
// reason, the staging folder is gone and the installed packages are as they
// were (a replaced version is put back). Changes no runtime state.
bool install_archive(Runtime& rt, const std::filesystem::path& archive, std::string& id, std::string& version,
                     std::string& error, bool replace);

// The package an archive would install, from its root manifest alone and
// without unpacking anything: only the end of the file, its central
// directory and the manifest's own entry are read. False with the reason
// when that cannot be read; the other entries are not looked at.
bool read_archive_manifest(const std::filesystem::path& archive, Package& package, std::string& error);

// True for a relative archive name that stays inside the folder it is
// unpacked into.
bool safe_archive_name(const std::string& name);

// True when a manifest's version can be the name of one plain folder.
bool version_is_folder_name(const std::string& version);

// Packs every regular file below `root` into `image` (empty on entry) as a
// stored ZIP whose bytes depend only on the files' relative paths and
// contents.
bool zip_store_tree(const std::filesystem::path& root, std::string& image, std::string* error);

// The system clock as nanoseconds since 1970, in decimal: the suffix that
// keeps work files of one install apart from another's.
std::string ticks();
// Creates (or truncates) a file without following a link, writes it whole
// and flushes it to the disk.
bool write_new_file(const std::filesystem::path& path, const uint8_t* data, size_t size);

std::string hex32(const uint8_t digest[32]);
void put16(std::string& bytes, uint32_t value);
void put32(std::string& bytes, uint32_t value);

// Run by initialize before the scan: puts back a replaced version that an
// interrupted install had moved aside, and removes leftover staging folders
// and incoming files. Errors are ignored; the scan reports what matters.
void mods_housekeeping(const std::filesystem::path& mods_root);

// Tests only: the next publishing rename of an install fails as if the
// file system refused it.
void install_fail_publish_for_tests(bool fail);

}  // namespace Tessera
