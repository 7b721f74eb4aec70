// Moving an installed package version between peers: the stored ZIP writer,
// the export with its digest, the blob install and the root query.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "mods/mod_archive.h"
#include "util/crc32.h"
#include "util/sha.h"

namespace Tessera {

namespace fs = std::filesystem;

namespace {

// Checked before any file is read; it also keeps the entry count within the 16-bit fields of the
// end record.
constexpr size_t kMaxFiles = 4096;

// What a local header said about one file, kept until all contents are written so that the central
// directory can repeat it.
struct OutEntry {
  std::string name;
  uint32_t crc = 0;
  uint32_t size = 0;
  uint32_t local_header_offset = 0;
};

// A linked file is packed only when what it leads to lies inside the root.
bool link_stays_inside(const fs::path& file, const fs::path& root) {
  // Both paths are resolved in full before they are compared, so links within the root's own path
  // do not matter. A link that leads nowhere fails to resolve and is refused.
  std::error_code ec;
  const fs::path target = fs::canonical(file, ec);
  if (ec) return false;
  const fs::path base = fs::canonical(root, ec);
  if (ec) return false;
  // With base /m/p, a target /m/p/a/x gives a/x and passes, while /m/q/x gives ../q/x and is
  // refused by the loop below. An empty result means the two paths cannot be related.
  const fs::path rel = target.lexically_relative(base);
  if (rel.empty()) return false;
  for (const fs::path& element : rel)
    if (element == "..") return false;
  return true;
}

std::string sha256_hex(const void* data, size_t size) {
  uint8_t digest[32];
  sha256_compute(data, size, digest);
  return hex32(digest);
}

}  // namespace

// Low byte first, whatever the machine's own order: 0x1234 becomes 34 12. Bits above the sixteenth
// are dropped silently.
void put16(std::string& bytes, uint32_t value) {
  bytes += char(value & 0xFF);
  bytes += char((value >> 8) & 0xFF);
}

// Low half first, so the signature 0x04034b50 lands in the image as 50 4B 03 04.
void put32(std::string& bytes, uint32_t value) {
  put16(bytes, value & 0xFFFF);
  put16(bytes, value >> 16);
}

std::string hex32(const uint8_t digest[32]) {
  // 32 bytes make 64 digits, and one more place holds the terminating zero.
  char text[65];
  digest_hex(digest, 32, text);
  return text;
}

// Gathers the paths, sorts them, then appends a header and contents for each file, the central
// directory and the end record. Offsets are counted from the start of `image`, which is why it
// must be empty on entry. A failure partway leaves the entries written so far in `image`, so the
// caller must not use it then.
bool zip_store_tree(const fs::path& root, std::string& image, std::string* error) {
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  std::vector<fs::path> files;
  std::error_code ec;
  // Folder links are not walked into; a folder that cannot be opened at all
  // simply holds no files.
  fs::recursive_directory_iterator it(root, ec);
  if (!ec) {
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) return fail("cannot walk the package: " + ec.message());
      std::error_code sec;
      // This status follows links, so a link to a regular file is gathered here and judged later
      // by link_stays_inside. An entry whose status cannot be read does not count as regular and
      // is skipped.
      if (fs::is_regular_file(it->status(sec))) files.push_back(it->path());
    }
    // A failed increment turns the iterator into the end iterator, which ends the loop before the
    // check inside it runs; the error is caught here.
    if (ec) return fail("cannot walk the package: " + ec.message());
  }
  std::vector<std::pair<fs::path, fs::path>> named;  // (relative, full)
  named.reserve(files.size());
  for (const fs::path& f : files) named.emplace_back(f.lexically_relative(root), f);
  // Element by element, bytes within an element: "a/z.txt" before "a-b.txt".
  std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // A root that could not be opened also ends here, since it left the list empty.
  if (named.empty()) return fail("package directory is empty");
  if (named.size() > kMaxFiles) return fail("package has too many files");

  std::vector<OutEntry> entries;
  std::string bytes;
  for (const auto& [rel, full] : named) {
    // Each file is named by its own place below the root, a link included.
    if (rel.empty() || rel.native() == ".") return fail("cannot relativize " + full.string());
    const std::string name = rel.generic_string();
    if (!safe_archive_name(name)) return fail("unsafe path in package: " + name);
    std::error_code lec;
    if (fs::is_symlink(fs::symlink_status(full, lec)) && !link_stays_inside(full, root))
      return fail("unsafe path in package: " + name);
    std::string read_error;
    if (!read_file(full, bytes, &read_error)) return fail(read_error);
    // The limit is 2^28, far below 2^32, so the casts of sizes and offsets to 32 bits below lose
    // nothing.
    if (image.size() + bytes.size() > kArchiveLimit) return fail("package exceeds the archive size limit");
    OutEntry e;
    e.name = name;
    e.crc = crc32_compute(bytes.data(), bytes.size());
    e.size = uint32_t(bytes.size());
    // Taken before the header is appended, because the directory must point at the header's
    // signature. A first file "a.txt" of 3 bytes takes 30 + 5 + 3 bytes, so the second entry
    // starts at 38.
    e.local_header_offset = uint32_t(image.size());
    put32(image, 0x04034b50);
    put16(image, 20);  // version needed
    put16(image, 0);   // flags
    put16(image, 0);   // stored
    // Zero instead of the file's own time, since a real time would give equal packages different
    // digests.
    put16(image, 0);   // time
    put16(image, 0);   // date
    put32(image, e.crc);
    // Stored data is not compressed, so the compressed and the plain size are the same number.
    put32(image, e.size);
    put32(image, e.size);
    put16(image, uint32_t(name.size()));
    put16(image, 0);  // extra
    image += name;
    image += bytes;
    entries.push_back(std::move(e));
  }
  const uint32_t dir_offset = uint32_t(image.size());
  for (const OutEntry& e : entries) {
    put32(image, 0x02014b50);
    put16(image, 20);  // made by
    put16(image, 20);  // needed
    put16(image, 0);   // flags
    put16(image, 0);   // stored
    put16(image, 0);   // time
    put16(image, 0);   // date
    put32(image, e.crc);
    put32(image, e.size);
    put32(image, e.size);
    put16(image, uint32_t(e.name.size()));
    put16(image, 0);  // extra
    put16(image, 0);  // comment
    put16(image, 0);  // disk
    put16(image, 0);  // internal attributes
    put32(image, 0);  // external attributes
    put32(image, e.local_header_offset);
    image += e.name;
  }
  // Measured before the end record is appended, which must not count. For the single 3-byte
  // "a.txt" the directory starts at 38 and takes 46 + 5 = 51 bytes.
  const uint32_t dir_size = uint32_t(image.size() - dir_offset);
  put32(image, 0x06054b50);
  put16(image, 0);
  put16(image, 0);
  // Entries on this disk, then entries in total: equal, as the archive is one piece.
  put16(image, uint32_t(entries.size()));
  put16(image, uint32_t(entries.size()));
  put32(image, dir_size);
  put32(image, dir_offset);
  put16(image, 0);
  return true;
}

}  // namespace Tessera

using namespace Tessera;

int snes_mod_runtime_package_root_c(const char* package_id, const char* version, char* out, uint32_t capacity) {
  // Cleared ahead of all checks, so each return of 0 leaves an empty string if there is room for
  // one.
  if (out && capacity) out[0] = 0;
  return mod_boundary("snes_mod_runtime_package_root_c", 0, [&] {
    if (!out || !capacity || !package_id) return 0;
    Runtime& rt = state();
    if (!rt.initialized) return 0;
    const Package* p = nullptr;
    // Without a version the selected one is meant; otherwise exactly the named version must be
    // installed.
    if (!version || !*version) {
      p = selected_package(rt, package_id);
    } else {
      auto id = rt.packages.find(package_id);
      if (id != rt.packages.end()) {
        auto v = id->second.find(version);
        if (v != id->second.end()) p = &v->second;
      }
    }
    if (!p) return 0;
    const std::string root = p->root.string();
    if (root.size() + 1 > capacity) return 0;  // never a cut path
    std::memcpy(out, root.c_str(), root.size() + 1);
    return 1;
  });
}

int snes_mod_runtime_export_package_c(const char* package_id, const char* version, uint8_t** blob_out,
                                      uint32_t* size_out, char* digest_out, uint32_t digest_capacity,
                                      char* error_out, uint32_t error_capacity) {
  // Outputs are reset first and the blob is handed over last, so a failed export leaves a null
  // blob and size 0. On success the caller owns the blob and gives it back through
  // snes_mod_runtime_free_blob_c.
  if (blob_out) *blob_out = nullptr;
  if (size_out) *size_out = 0;
  copy_out(digest_out, digest_capacity, "");
  copy_out(error_out, error_capacity, "");
  return mod_boundary("snes_mod_runtime_export_package_c", 0, [&] {
    auto fail = [&](const std::string& text) {
      copy_out(error_out, error_capacity, text);
      return 0;
    };
    if (!blob_out || !size_out || !version || !package_id) return fail("bad arguments");
    Runtime& rt = state();
    if (!rt.initialized) return fail("mod runtime is not initialized");
    auto id = rt.packages.find(package_id);
    if (id == rt.packages.end()) return fail(std::string("not installed: ") + package_id);
    auto v = id->second.find(version);
    if (v == id->second.end()) return fail(std::string(package_id) + " is not installed at version " + version);
    std::string image, error;
    if (!zip_store_tree(v->second.root, image, &error))
      return fail(error.empty() ? "could not pack the package" : error);
    const std::string digest = sha256_hex(image.data(), image.size());
    if (digest_out) {
      // The digest is optional, but a buffer that is given must hold 64 digits and the terminating
      // zero.
      if (digest_capacity < 65) return fail("digest buffer too small");
      std::memcpy(digest_out, digest.c_str(), 65);
    }
    // At least one byte is requested, because malloc(0) may return null and would look like a lack
    // of memory.
    uint8_t* blob = static_cast<uint8_t*>(std::malloc(std::max<size_t>(image.size(), 1)));
    if (!blob) {
      // The digest was already copied out; it is cleared so that none remains without its blob.
      if (digest_out) digest_out[0] = 0;
      return fail("out of memory packing the package");
    }
    std::memcpy(blob, image.data(), image.size());
    *blob_out = blob;
    *size_out = uint32_t(image.size());
    return 1;
  });
}

// Pairs with the malloc in the export; null is allowed and does nothing.
void snes_mod_runtime_free_blob_c(uint8_t* blob) { std::free(blob); }

int snes_mod_runtime_install_blob_c(const uint8_t* data, uint32_t size, const char* expected_digest, char* id_out,
                                    uint32_t id_capacity, char* version_out, uint32_t version_capacity,
                                    char* error_out, uint32_t error_capacity) {
  copy_out(id_out, id_capacity, "");
  copy_out(version_out, version_capacity, "");
  copy_out(error_out, error_capacity, "");
  return mod_boundary("snes_mod_runtime_install_blob_c", 0, [&] {
    auto fail = [&](const std::string& text) {
      copy_out(error_out, error_capacity, text);
      return 0;
    };
    if (!data || size == 0) return fail("nothing was received");
    // Larger than any archive the install accepts: refused before the bytes
    // are hashed or written anywhere.
    if (size > kArchiveLimit) return fail("archive is too large");
    if (!expected_digest || !*expected_digest)
      return fail("refusing to install without a digest to check against");
    Runtime& rt = state();
    if (!rt.initialized) return fail("mod runtime is not initialized");
    std::string expected = expected_digest;
    // The comparison below is between texts, so upper-case digits are folded first.
    for (char& c : expected)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (sha256_hex(data, size) != expected)
      return fail("the package that arrived is not the one the host sent (digest mismatch); nothing was installed");

    std::error_code ec;
    // The result is not checked here: if the folder is still missing, writing the file into it
    // fails.
    fs::create_directories(rt.mods_root, ec);
    const fs::path incoming = rt.mods_root / (".incoming-" + ticks() + ".snesmod");
    if (!write_new_file(incoming, data, size)) {
      fs::remove(incoming, ec);
      return fail("cannot write the incoming package");
    }
    std::string id, version, error;
    const bool installed = install_archive(rt, incoming, id, version, error, true);
    // Removed before the result is looked at, so the work file goes away on success and failure
    // alike.
    fs::remove(incoming, ec);
    if (!installed) return fail(error.empty() ? "the package could not be installed" : error);
    // Must precede the scan: the same id and version may now stand for different contents.
    forget_package_memos(rt, id, version);
    error.clear();
    // A failure from here on does not undo the install: the package stays on disk, but the
    // selection is left alone and the id and version outputs stay empty.
    if (!scan(rt, &error)) return fail(error.empty() ? "installed, but the mod catalog could not be re-read" : error);
    // Creates the selection entry if the package had none. It is set before the validation is
    // refreshed, so that the check sees the new version.
    rt.selection[id].version = version;
    refresh_validation();
    copy_out(id_out, id_capacity, id);
    copy_out(version_out, version_capacity, version);
    return 1;
  });
}
