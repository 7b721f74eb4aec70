// Installing a ".snesmod" archive: the ZIP is checked whole in memory, its
// entries are unpacked into a staging folder beside "packages", and one
// rename publishes the version. Nothing is ever written outside the staging
// folder and <mods_root>/packages/<id>/<version>.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#include "mods/mod_archive.h"
#include "mods/mod_inflate.h"
#include "util/crc32.h"
#include "util/text_escape.h"
#include "util/user_file.h"

namespace Tessera {

namespace fs = std::filesystem;

namespace {

bool s_fail_publish = false;

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint64_t kEndSearchWindow = 65557;  // the largest comment plus the record
constexpr uint64_t kMaxEntries = 4096;

struct ZipEntry {
  std::string name;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t local_header_offset = 0;
  bool directory = false;
};

uint16_t get16(const std::string& b, uint64_t at) {
  return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}
uint32_t get32(const std::string& b, uint64_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The offset of the end record in an archive `size` bytes long, whose bytes
// from `base` on are in `tail`; false when there is none. `base` lies at or
// before the start of the search window.
bool find_end_record(const std::string& tail, uint64_t base, uint64_t size, uint64_t& end) {
  if (size < 22) return false;
  end = size - 22;
  if (get32(tail, end - base) == kEndSignature) return true;
  const uint64_t lowest = size > kEndSearchWindow ? size - kEndSearchWindow : 0;
  for (uint64_t at = size - 22; at-- > lowest;) {
    if (get32(tail, at - base) == kEndSignature) {
      end = at;
      return true;
    }
  }
  return false;
}

// The ZIP checks of the whole archive, before anything is written. `zip`
// holds the archive's bytes from offset `base` to its end: the whole
// archive for an install, only its central directory and end record when
// just the manifest is wanted.
bool read_directory(const std::string& zip, std::vector<ZipEntry>& entries, std::string& error, uint64_t base = 0) {
  const uint64_t size = base + zip.size();
  if (size < 22) return error = "not a ZIP archive", false;
  uint64_t end = 0;
  if (!find_end_record(zip, base, size, end)) return error = "ZIP end record is missing", false;
  const uint64_t count = get16(zip, end - base + 10);
  const uint64_t dir_size = get32(zip, end - base + 12);
  const uint64_t dir_offset = get32(zip, end - base + 16);
  if (count > kMaxEntries || dir_offset + dir_size > size || dir_offset < base)
    return error = "ZIP central directory is invalid", false;
  uint64_t at = dir_offset;
  uint64_t expanded = 0;
  for (uint64_t i = 0; i < count; i++) {
    if (at + 46 > size || get32(zip, at - base) != kCentralSignature)
      return error = "ZIP entry record is invalid", false;
    const uint64_t rel = at - base;
    if (get16(zip, rel + 8) & 1) return error = "encrypted ZIP entries are not supported", false;
    ZipEntry e;
    e.method = get16(zip, rel + 10);
    if (e.method != 0 && e.method != 8) return error = "ZIP compression method is not supported", false;
    const uint64_t n = get16(zip, rel + 28), m = get16(zip, rel + 30), k = get16(zip, rel + 32);
    if (at + 46 + n + m + k > size) return error = "ZIP entry name is truncated", false;
    e.crc = get32(zip, rel + 16);
    e.compressed_size = get32(zip, rel + 20);
    e.uncompressed_size = get32(zip, rel + 24);
    e.local_header_offset = get32(zip, rel + 42);
    e.name = zip.substr(rel + 46, n);
    for (char& c : e.name)
      if (c == '\\') c = '/';
    std::string tested = e.name;
    if (!tested.empty() && tested.back() == '/') {
      e.directory = true;
      tested.pop_back();
    }
    if (!safe_archive_name(tested)) return error = "unsafe ZIP path: " + e.name, false;
    if (expanded + e.uncompressed_size > kArchiveLimit)
      return error = "expanded archive exceeds the size limit", false;
    expanded += e.uncompressed_size;
    entries.push_back(std::move(e));
    at += 46 + n + m + k;
  }
  for (const ZipEntry& e : entries)
    if (!e.directory && e.name == "manifest.toml") return true;
  return error = "archive has no root manifest.toml", false;
}

// One file entry's bytes from its payload: stored as is, or inflated into
// `inflated`; either way checked against the directory's CRC.
bool entry_bytes(const uint8_t* payload, const ZipEntry& e, std::vector<uint8_t>& inflated, const uint8_t*& bytes,
                 std::string& error) {
  bytes = payload;
  if (e.method == 0) {
    if (e.compressed_size != e.uncompressed_size) return error = "stored ZIP entry has inconsistent size", false;
  } else {
    if (!inflate_deflate(payload, e.compressed_size, e.uncompressed_size, inflated))
      return error = "cannot inflate ZIP entry: " + e.name, false;
    bytes = inflated.data();
  }
  if (crc32_compute(bytes, e.uncompressed_size) != e.crc) return error = "ZIP entry checksum failed: " + e.name, false;
  return true;
}

bool extract(const std::string& zip, const std::vector<ZipEntry>& entries, const fs::path& staging,
             std::string& error) {
  const uint64_t size = zip.size();
  std::vector<uint8_t> inflated;
  for (const ZipEntry& e : entries) {
    // The name passed the safety rule; its normal form is the path it means.
    const fs::path target = (staging / e.name).lexically_normal();
    std::error_code ec;
    if (e.directory) {
      fs::create_directories(target, ec);
      if (ec) return error = "cannot create archive directory: " + ec.message(), false;
      continue;
    }
    const uint64_t local = e.local_header_offset;
    if (local + 30 > size || get32(zip, local) != kLocalSignature) return error = "ZIP local entry is invalid", false;
    const uint64_t start = local + 30 + get16(zip, local + 26) + get16(zip, local + 28);
    if (start + e.compressed_size > size) return error = "ZIP entry payload is invalid", false;
    const uint8_t* payload = reinterpret_cast<const uint8_t*>(zip.data()) + start;
    const uint8_t* bytes = nullptr;
    if (!entry_bytes(payload, e, inflated, bytes, error)) return false;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return error = "cannot create archive parent directory: " + ec.message(), false;
    if (!write_new_file(target, bytes, e.uncompressed_size)) return error = "cannot extract archive entry: " + e.name, false;
  }
  return true;
}

// Renames with the test fault; false leaves `ec` set.
bool publish_rename(const fs::path& from, const fs::path& to, std::error_code& ec) {
  if (s_fail_publish) {
    s_fail_publish = false;
    ec = std::make_error_code(std::errc::io_error);
    return false;
  }
  fs::rename(from, to, ec);
  return !ec;
}

}  // namespace

void install_fail_publish_for_tests(bool fail) { s_fail_publish = fail; }

std::string ticks() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::to_string(ns.count());
}

bool write_new_file(const fs::path& target, const uint8_t* data, size_t size) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += size_t(n);
  }
  // On disk before the rename publishes it: a crash must not leave a
  // published package with cut files.
  bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}


bool safe_archive_name(const std::string& name) {
  if (name.empty() || name.size() > 512) return false;
  if (name[0] == '/' || name[0] == '\\') return false;
  const unsigned char c0 = static_cast<unsigned char>(name[0]);
  if (name.size() >= 2 && ((c0 >= 'A' && c0 <= 'Z') || (c0 >= 'a' && c0 <= 'z')) && name[1] == ':') return false;
  // The operating system reads a name only up to a NUL byte, so a name that
  // holds one would not mean the path that was checked.
  if (name.find('\0') != std::string::npos) return false;
  // Lexical normal form: "." elements dropped, "x/.." folded away, repeated
  // separators merged. What is left must be plain names only; a trailing
  // separator leaves an empty last element and is refused too.
  for (const fs::path& element : fs::path(name).lexically_normal()) {
    const std::string& part = element.native();
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

bool read_archive_manifest(const fs::path& archive, Package& package, std::string& error) {
  if (archive.extension().string() != ".snesmod") return error = "SNES mod archives must use the .snesmod extension", false;
  uint64_t size = 0;
  const int fd = user_file_open(archive.c_str(), kArchiveLimit, nullptr, &size);
  if (fd < 0) return error = errno == EFBIG ? "archive is too large" : "cannot open " + archive.string(), false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Bytes [from, from + length) of the archive; a file cut meanwhile fails.
  auto read_at = [&](uint64_t from, uint64_t length, std::string& out) {
    out.resize(size_t(length));
    for (uint64_t done = 0; done < length;) {
      const ssize_t n = ::pread(fd, out.data() + done, size_t(length - done), off_t(from + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return error = "cannot read " + archive.string(), false;
      done += uint64_t(n);
    }
    return true;
  };
  // Archivers put the central directory just before the end record, so the
  // end of the file is all that is read, however large the archive; only a
  // directory that starts further back makes the read reach back to it.
  const uint64_t tail_start = size > kEndSearchWindow ? size - kEndSearchWindow : 0;
  std::string tail;
  if (!read_at(tail_start, size - tail_start, tail)) return false;
  uint64_t base = tail_start, end = 0;
  if (find_end_record(tail, tail_start, size, end)) {
    const uint64_t dir_offset = get32(tail, end - tail_start + 16);
    if (dir_offset < tail_start) {
      base = dir_offset;
      if (!read_at(base, size - base, tail)) return false;
    }
  }
  std::vector<ZipEntry> entries;
  if (!read_directory(tail, entries, error, base)) return false;
  tail = std::string();

  // The manifest an install would read: the last entry unpacked to the root
  // "manifest.toml" (a later one overwrites an earlier one there); a folder
  // of that name makes the install fail.
  const ZipEntry* manifest = nullptr;
  for (const ZipEntry& e : entries) {
    const std::string name = e.directory ? e.name.substr(0, e.name.size() - 1) : e.name;
    if (fs::path(name).lexically_normal() != "manifest.toml") continue;
    if (e.directory) return error = "cannot extract archive entry: " + e.name, false;
    manifest = &e;
  }
  if (!manifest) return error = "archive has no root manifest.toml", false;
  // The manifest reader takes no larger file; a deflated manifest of that
  // size is never much longer.
  if (manifest->uncompressed_size > kUserTextFileMax || manifest->compressed_size > 2 * kUserTextFileMax)
    return error = "cannot read manifest: manifest.toml", false;
  const uint64_t local = manifest->local_header_offset;
  std::string header;
  if (local + 30 > size || !read_at(local, 30, header) || get32(header, 0) != kLocalSignature)
    return error = "ZIP local entry is invalid", false;
  const uint64_t start = local + 30 + get16(header, 26) + get16(header, 28);
  if (start + manifest->compressed_size > size) return error = "ZIP entry payload is invalid", false;
  std::string payload;
  if (!read_at(start, manifest->compressed_size, payload)) return false;
  std::vector<uint8_t> inflated;
  const uint8_t* bytes = nullptr;
  if (!entry_bytes(reinterpret_cast<const uint8_t*>(payload.data()), *manifest, inflated, bytes, error)) return false;
  return read_manifest_text(std::string(reinterpret_cast<const char*>(bytes), manifest->uncompressed_size), package,
                            &error);
}

bool version_is_folder_name(const std::string& version) {
  if (version.empty() || version == "." || version == "..") return false;
  for (char c : version) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

bool install_archive(Runtime& rt, const fs::path& archive, std::string& id, std::string& version, std::string& error,
                     bool replace) {
  // Byte comparison: "pack.SNESMOD" is not a mod archive, nor is a file
  // whose whole name is ".snesmod".
  if (archive.extension().string() != ".snesmod") {
    error = "SNES mod archives must use the .snesmod extension";
    return false;
  }
  std::string zip;
  if (!read_file(archive, zip, &error)) return false;
  std::vector<ZipEntry> entries;
  if (!read_directory(zip, entries, error)) return false;

  const fs::path staging = rt.mods_root / (".staging-" + ticks());
  std::error_code ec;
  auto fail = [&](const std::string& text) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    error = text;
    return false;
  };
  fs::create_directories(staging, ec);
  if (ec) return fail("cannot create staging directory: " + ec.message());
  std::string text;
  if (!extract(zip, entries, staging, text)) return fail(text);
  zip = std::string();  // the archive's bytes are no longer needed

  Package package;
  if (!read_manifest(staging / "manifest.toml", package, &text)) return fail(text);
  // The id is a checked identifier; the version becomes a folder name too, and
  // a version such as ".." or "a/b" would place the package elsewhere.
  if (!version_is_folder_name(package.version))
    return fail("package version cannot be used as a folder name: " + terminal_excerpt(package.version));
  // Installing it would make every later scan fail.
  if (package.id == kEngineOwnedId)
    return fail("Coverage Capture is an engine-owned mod; it cannot be replaced by a package.");

  const fs::path id_dir = rt.mods_root / "packages" / package.id;
  const fs::path dest = id_dir / package.version;
  // The old version is moved aside, outside "packages", and deleted only once
  // the new one is in place; a failure puts it back. A crash in between leaves
  // the aside copy for the next initialize to restore.
  fs::path aside_root;
  if (fs::exists(dest)) {
    if (!replace) return fail(package.id + " " + terminal_excerpt(package.version) + " is already installed");
    aside_root = rt.mods_root / (".aside-" + ticks());
    const fs::path aside = aside_root / package.id / package.version;
    fs::create_directories(aside.parent_path(), ec);
    if (!ec) fs::rename(dest, aside, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove_all(aside_root, ignored);
      return fail("cannot replace the installed package: " + ec.message());
    }
  }
  fs::create_directories(id_dir, ec);
  if (!ec) publish_rename(staging, dest, ec);
  if (ec) {
    if (!aside_root.empty()) {
      std::error_code back;
      fs::rename(aside_root / package.id / package.version, dest, back);
      if (!back) fs::remove_all(aside_root, back);
    }
    return fail("cannot publish installed package: " + ec.message());
  }
  if (!aside_root.empty()) fs::remove_all(aside_root, ec);
  id = package.id;
  version = package.version;
  return true;
}

void mods_housekeeping(const fs::path& mods_root) {
  std::error_code ec;
  fs::directory_iterator it(mods_root, ec);
  if (ec) return;
  std::vector<fs::path> leftovers;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    if (starts_with(name, ".staging-") || starts_with(name, ".incoming-") || starts_with(name, ".aside-"))
      leftovers.push_back(it->path());
  }
  for (const fs::path& p : leftovers) {
    if (starts_with(p.filename().string(), ".aside-")) {
      // <aside>/<id>/<version>: back into "packages" unless that version was
      // published before the interruption.
      fs::directory_iterator ids(p, ec);
      for (; !ec && ids != fs::directory_iterator(); ids.increment(ec)) {
        const std::string id = ids->path().filename().string();
        if (!valid_id(id) || id == kEngineOwnedId) continue;
        std::error_code vec;
        for (fs::directory_iterator vs(ids->path(), vec); !vec && vs != fs::directory_iterator(); vs.increment(vec)) {
          const std::string v = vs->path().filename().string();
          if (!version_is_folder_name(v)) continue;
          const fs::path dest = mods_root / "packages" / id / v;
          std::error_code rec;
          if (fs::exists(fs::symlink_status(dest, rec))) continue;
          fs::create_directories(dest.parent_path(), rec);
          if (!rec) fs::rename(vs->path(), dest, rec);
        }
      }
    }
    std::error_code ignored;
    fs::remove_all(p, ignored);
  }
}

}  // namespace Tessera
