/*
 * Finds the project tree and the tools that local code generation needs, and wires the jobs that
 * use them into the launcher. The jobs depend on tessera_codegen_host_apply having run: it resets
 * g_codegen, locates the project and sets the callbacks. After that codegen_resolve_tools
 * refreshes the tool paths, and codegen_ensure_toolchain can unpack a picked or downloaded zip
 * into a cache folder. Results are kept in g_codegen and in environment variables, so child
 * processes see the activated pack. Finally the program can replace itself with a new process of
 * the built binary.
 */
#include "host/codegen_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/codegen_host_internal.h"
#include "launcher/launcher_entry.h"
#include "services/rom_resolve.h"
#include "util/atomic_file.h"
#include "util/paths.h"
#include "util/sha.h"
#include "util/spawn.h"

#ifndef TESSERA_TOOLCHAIN_ENDPOINT
#define TESSERA_TOOLCHAIN_ENDPOINT ""
#endif
#ifndef TESSERA_TOOLCHAIN_SHA256
#define TESSERA_TOOLCHAIN_SHA256 ""
#endif

// The state shared with the generate and rebuild jobs: tessera_codegen_host_apply resets and fills
// it, tool resolution updates it, and the jobs read their paths from it.
CodegenHostState g_codegen;

namespace {

constexpr const char kPackFile[] = "cmake-clang-v1-linux-x64.zip";

// Build settings: where releases of the pack live and the digest of the one
// archive this build accepts from there. Without both there is no download.
std::string s_release_endpoint = TESSERA_TOOLCHAIN_ENDPOINT;
std::string s_release_sha256 = TESSERA_TOOLCHAIN_SHA256;
// The pack folder activation last put into CALDER_TOOLCHAIN_DIR: a value the
// user set is theirs, the one we set is not.
std::string s_toolchain_dir_set;
// Remembers the last folder the user named, because activation overwrites CALDER_TOOLCHAIN_DIR and
// the name would be lost to holds_user_folder.
std::string s_user_toolchain_dir;
bool s_exe_dir_overridden = false;
char s_exe_dir_override[1100];

// The autowired configuration keeps its names here.
char s_auto_name[300];

bool empty(const char* s) { return !s || !*s; }
const char* text_or(const char* s, const char* fallback) { return empty(s) ? fallback : s; }

// All or nothing: a text that does not fit leaves out untouched, so no cut path comes out of here.
bool copy_fit(const char* s, char* out, size_t size) {
  const size_t n = std::strlen(s);
  if (n >= size) return false;
  std::memcpy(out, s, n + 1);
  return true;
}

// 64 is the length of a SHA-256 digest in hex; a text of another length counts as no digest.
bool release_configured() { return s_release_endpoint.size() > 0 && s_release_sha256.size() == 64; }

const char* env_name(const char* configured, const char* fallback) { return text_or(configured, fallback); }

// The executable's own folder, with its separator removed.
bool exe_dir(char* out, size_t size) {
  if (s_exe_dir_overridden) return copy_fit(s_exe_dir_override, out, size);
  char dir[kPathBufferSize];
  if (!tessera_exe_dir_path(".", dir, sizeof dir)) return false;
  return copy_fit(dir, out, size);
}

// The directory above `path`: trailing separators, the last component and
// the separators before it dropped; "." when nothing remains ("/" for an
// absolute path).
void parent_of(const char* path, char* out, size_t size) {
  // For example "/opt/game/build/" gives "/opt/game", "/opt" gives "/" and "game" gives ".".
  size_t n = std::strlen(path);
  auto sep = [](char c) { return c == '/' || c == '\\'; };
  while (n > 0 && sep(path[n - 1])) n--;
  while (n > 0 && !sep(path[n - 1])) n--;
  while (n > 0 && sep(path[n - 1])) n--;
  if (n == 0) {
    copy_fit(sep(path[0]) ? "/" : ".", out, size);
    return;
  }
  if (n >= size) n = size - 1;
  std::memcpy(out, path, n);
  out[n] = '\0';
}

bool is_project_root(const CodegenHostConfig* c, const char* dir) {
  char p[1100];
  return codegen_join(dir, text_or(c->generator_script, "tessera/tessera_cli.py"), p, sizeof p) &&
         codegen_is_file(p) && codegen_join(dir, text_or(c->marker_file, "recomp/bank00.cfg"), p, sizeof p) &&
         codegen_is_file(p);
}

// The start directory and up to 7 of its parents.
bool climb_for_root(const CodegenHostConfig* c, const char* start, char* out, size_t size) {
  char dir[1024];
  if (!copy_fit(start, dir, sizeof dir)) return false;
  for (int level = 0; level < 8; level++) {
    if (is_project_root(c, dir)) return copy_fit(dir, out, size);
    char up[1024];
    parent_of(dir, up, sizeof up);
    // "/" and "." are their own parents, so reaching one of them ends the climb.
    if (std::strcmp(up, dir) == 0) break;
    std::memcpy(dir, up, sizeof dir);
  }
  return false;
}

// bin/cmake is what defines a pack throughout; Python and the compiler may be missing from it and
// are dealt with in codegen_resolve_tools.
bool is_pack(const char* dir) {
  char p[1100];
  return codegen_join(dir, "bin/cmake", p, sizeof p) && codegen_is_file(p);
}

// The cache bases in order; `index` past the last gives false.
bool cache_base(int index, char* out, size_t size) {
  struct Base {
    const char* var;
    const char* tail;
  };
  static const Base kBases[] = {
      {"CALDER_TOOLCHAIN_CACHE", nullptr},
      {"CALDER_DATA_HOME", "toolchains/cmake-clang-v1"},
      {"XDG_DATA_HOME", "calder/toolchains/cmake-clang-v1"},
      {"HOME", ".local/share/calder/toolchains/cmake-clang-v1"},
  };
  // index counts the variables that are set, not the rows. With only XDG_DATA_HOME and HOME set, 0
  // is the XDG folder, 1 the one under HOME, and 2 gives false, which ends the callers' loops.
  int seen = 0;
  for (const Base& b : kBases) {
    const char* v = std::getenv(b.var);
    if (empty(v)) continue;
    if (seen++ != index) continue;
    return b.tail ? codegen_join(v, b.tail, out, size) : copy_fit(v, out, size);
  }
  return false;
}

// The first cache base, created; it must be a directory.
bool preferred_cache_root(char* out, size_t size) {
  return cache_base(0, out, size) && codegen_make_dirs(out) && codegen_is_dir(out);
}

bool path_has_entry(const char* list, const char* dir) {
  const size_t n = std::strlen(dir);
  for (const char* p = list; p && *p;) {
    const char* end = std::strchr(p, ':');
    // Whole entries are compared, by length and text, so "/pack/bin" is not found in a list that
    // holds just "/pack/bin2".
    const size_t len = end ? size_t(end - p) : std::strlen(p);
    if (len == n && std::strncmp(p, dir, n) == 0) return true;
    if (!end) break;
    p = end + 1;
  }
  return false;
}

// Puts the pack's bin (then its Python folders) in front of PATH, each once.
void prepend_pack_to_path(const char* root) {
  // Each folder goes to the front, so the last one comes out first: bin, python/bin, python, then
  // the old PATH. bin needs no check below, since a pack is known by its bin/cmake.
  const char* tails[] = {"python", "python/bin", "bin"};
  for (const char* tail : tails) {
    char dir[1100];
    if (!codegen_join(root, tail, dir, sizeof dir)) continue;
    if (std::strcmp(tail, "bin") != 0 && !codegen_is_dir(dir)) continue;
    const char* path = std::getenv("PATH");
    if (path && path_has_entry(path, dir)) continue;
    std::string value = std::string(dir) + ":" + (path ? path : "");
    setenv("PATH", value.c_str(), 1);
  }
}

// Finds the pack root and puts it on PATH; "" when none.
bool activate_toolchain() {
  // The search goes from the named folder to "toolchain" beside the executable, "toolchain" in the
  // project and then the cache bases. The root is cleared first, so a pack that has gone away is
  // not reported from an earlier call.
  g_codegen.toolchain_root[0] = '\0';
  char found[1100];
  bool ok = false;
  const char* named = std::getenv("CALDER_TOOLCHAIN_DIR");
  // Must happen before setenv below replaces the variable; a value equal to the one last set here
  // is not taken for the user's.
  if (!empty(named) && s_toolchain_dir_set != named) s_user_toolchain_dir = named;
  char dir[1100];
  if (!empty(named)) ok = codegen_resolve_pack_under(named, found, sizeof found);
  if (!ok && g_codegen.exe_dir[0] && codegen_join(g_codegen.exe_dir, "toolchain", dir, sizeof dir))
    ok = codegen_resolve_pack_under(dir, found, sizeof found);
  if (!ok && g_codegen.root[0] && codegen_join(g_codegen.root, "toolchain", dir, sizeof dir))
    ok = codegen_resolve_pack_under(dir, found, sizeof found);
  for (int i = 0; !ok && cache_base(i, dir, sizeof dir); i++) ok = codegen_resolve_pack_under(dir, found, sizeof found);
  if (!ok) return false;
  copy_fit(found, g_codegen.toolchain_root, sizeof g_codegen.toolchain_root);
  prepend_pack_to_path(found);
  // Children inherit the variable, and the next activation finds the same pack at the first place
  // it looks.
  setenv("CALDER_TOOLCHAIN_DIR", found, 1);
  s_toolchain_dir_set = found;
  return true;
}

bool env_names_file(const char* var, char* out, size_t size) {
  // The variable must hold the path of an existing file; otherwise the caller goes on to search
  // PATH.
  const char* v = std::getenv(var);
  return !empty(v) && codegen_is_file(v) && copy_fit(v, out, size);
}

bool on_path(const char* name) {
  char found[1100];
  return spawn_find_program(name, found, sizeof found) != 0;
}

// ---- Installing ------------------------------------------------------------

// A folder the user named: the cache bases, the named pack folder and the
// project tree are never moved or deleted, nor a folder holding one.
bool holds_user_folder(const char* path) {
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
  // A path that cannot be resolved counts as the user's, so in doubt nothing is moved.
  if (ec) return true;
  auto within = [&](const char* named) {
    if (empty(named)) return false;
    std::error_code e;
    const std::filesystem::path p = std::filesystem::weakly_canonical(named, e);
    if (e) return false;
    const std::string t = target.string(), n = p.string();
    // True when the named folder is the target or lies below it. The separator check matters: for
    // the target "/c/latest" it accepts "/c/latest/x" but not "/c/latest2". A target inside a
    // named folder does not count, or the cache's own slots could not be replaced.
    return n == t || (n.size() > t.size() && n.compare(0, t.size(), t) == 0 && n[t.size()] == '/');
  };
  char base[1100];
  for (int i = 0; cache_base(i, base, sizeof base); i++)
    if (within(base)) return true;
  const char* named = std::getenv("CALDER_TOOLCHAIN_DIR");
  if (!empty(named) && s_toolchain_dir_set != named && within(named)) return true;
  if (within(s_user_toolchain_dir.c_str())) return true;
  return within(g_codegen.root) || within(g_codegen.exe_dir);
}

void remove_tree(const char* path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// A fresh folder "<cache>/.<what>-XXXXXX"; false when none could be made.
bool make_temp_dir(const char* cache, const char* what, char* out, size_t size) {
  char name[64];
  std::snprintf(name, sizeof name, ".%s-XXXXXX", what);
  // Made inside the cache so that the later rename stays on one file system. The leading dot hides
  // a half-unpacked folder from codegen_resolve_pack_under, which skips such names. mkdtemp writes
  // the final name into out.
  return codegen_join(cache, name, out, size) && mkdtemp(out) != nullptr;
}

bool unpack_into(const char* archive, const char* dir) {
  const char* tar[] = {"tar", "-xf", archive, "-C", dir, nullptr};
  // Some tar programs, such as bsdtar, read zip files and GNU tar does not, so a failure here is
  // ordinary and unzip gets its turn.
  if (spawn_run(tar, kSpawnDiscard) == 0) return true;
  // tar may have left part of the archive behind: unzip starts clean.
  remove_tree(dir);
  if (mkdir(dir, 0700) != 0) return false;
  // unzip reads a name starting with '-' as an option.
  const std::string zip = archive[0] == '-' ? std::string("./") + archive : std::string(archive);
  const char* unzip[] = {"unzip", "-q", zip.c_str(), "-d", dir, nullptr};
  return spawn_run(unzip, kSpawnDiscard) == 0;
}

// Unpacks `archive` beside the cache's `slot` ("latest" or "offline") and
// puts it in place only once it is known to be a pack. An old pack there is
// moved aside first and deleted after; anything else there is left alone.
bool extract_zip(const char* archive, const char* cache, const char* slot, char* error, size_t error_size) {
  if (!codegen_is_file(archive)) {
    codegen_set_error(error, error_size, "Toolchain zip not found: %s", archive);
    return false;
  }
  char dest[1100], tmp[1100];
  if (!codegen_join(cache, slot, dest, sizeof dest) || !make_temp_dir(cache, "unpack", tmp, sizeof tmp)) {
    codegen_set_error(error, error_size, "Could not make a folder to unpack into in %s.", cache);
    return false;
  }
  if (!unpack_into(archive, tmp)) {
    remove_tree(tmp);
    codegen_set_error(error, error_size, "Failed to extract the toolchain zip (tar/unzip).");
    return false;
  }
  char found[1100];
  // Checked in the temporary folder, before an installed pack is touched, so a wrong zip leaves
  // that pack as it was.
  if (!codegen_resolve_pack_under(tmp, found, sizeof found)) {
    remove_tree(tmp);
    codegen_set_error(error, error_size, "The zip did not contain a cmake-clang-v1 pack (no bin/cmake).");
    return false;
  }
  struct stat st;
  char aside[1100] = "";
  // lstat does not follow links, so a link at dest counts as something foreign and stops the
  // install.
  if (lstat(dest, &st) == 0) {
    char old_pack[1100];
    if (!S_ISDIR(st.st_mode) || !codegen_resolve_pack_under(dest, old_pack, sizeof old_pack) ||
        holds_user_folder(dest)) {
      remove_tree(tmp);
      codegen_set_error(error, error_size,
                        "%s is not a toolchain pack this program installed (no bin/cmake); it was left as it is. "
                        "Move it away, then try again.",
                        dest);
      return false;
    }
    // mkdtemp is used to get a free name; its empty folder is removed and the old pack renamed to
    // it. After this, a non-empty aside tells the steps below that there is an old pack to put
    // back or delete.
    if (!make_temp_dir(cache, "old", aside, sizeof aside) || rmdir(aside) != 0 || rename(dest, aside) != 0) {
      remove_tree(tmp);
      codegen_set_error(error, error_size, "Could not move the old toolchain in %s aside.", dest);
      return false;
    }
  }
  // The pack itself goes in place, also when the archive holds it inside a
  // top folder: the cache is searched only one level deep.
  if (rename(found, dest) != 0) {
    // errno is saved first, because the rename and the clean-up may change it. The rename tries to
    // put the old pack back where it was.
    const int e = errno;
    if (aside[0]) rename(aside, dest);
    remove_tree(tmp);
    codegen_set_error(error, error_size, "Could not put the toolchain in place at %s: %s", dest, std::strerror(e));
    return false;
  }
  // If the pack was the temporary folder itself, the rename already moved it away; otherwise the
  // folder around it is left to delete.
  if (std::strcmp(found, tmp) != 0) remove_tree(tmp);
  if (aside[0]) remove_tree(aside);
  return true;
}

// Lower-case hex SHA-256 of a whole file; false when it cannot be read.
bool file_sha256_hex(const char* path, char hex[65]) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  uint8_t digest[32];
  // mmap rejects a length of 0, so an empty file is hashed separately.
  if (st.st_size == 0) {
    sha256_compute(nullptr, 0, digest);
  } else {
    void* map = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      close(fd);
      return false;
    }
    sha256_compute(map, size_t(st.st_size), digest);
    munmap(map, size_t(st.st_size));
  }
  close(fd);
  digest_hex(digest, 32, hex);
  return true;
}

bool hex_equal_nocase(const char* a, const char* b) {
  for (; *a && *b; a++, b++) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return *a == *b;
}

// Downloads the pinned archive into the cache's "dl" folder and checks its
// digest; false with the reason (nothing installed).
bool download_pack(int mode, const char* cache, char* dest, size_t dest_size, char* error, size_t error_size,
                   prep_progress_cb progress, void* user) {
  if (!release_configured()) {
    codegen_set_error(error, error_size,
                      "This build has no toolchain download. Pick a cmake-clang-v1 zip you downloaded, or set "
                      "CALDER_TOOLCHAIN_DIR.");
    return false;
  }
  char dl[1100];
  if (!codegen_join(cache, "dl", dl, sizeof dl) || !codegen_join(dl, kPackFile, dest, dest_size)) {
    codegen_set_error(error, error_size, "Bad download destination.");
    return false;
  }
  codegen_make_dirs(dl);
  codegen_progress(progress, user,
                   mode == 2 ? "Downloading toolchain update…"
                             : "Downloading portable cmake/clang (this is large; one time per machine)…",
                   0.05f);
  // An older file must not pass for the new one if curl writes nothing.
  unlink(dest);
  const std::string url = s_release_endpoint + "/latest/download/" + kPackFile;
  // -f turns an HTTP error into a non-zero exit instead of saving the error page as the archive;
  // -L follows redirects.
  const char* curl[] = {"curl", "-fsSL", "--retry", "3", "--retry-delay", "2", "-o", dest, url.c_str(), nullptr};
  int code = spawn_run(curl, kSpawnInherit);
  if (code < 0) code = 1;
  if (code != 0) {
    unlink(dest);
    codegen_set_error(error, error_size,
                      "Toolchain download failed (curl exit %lu). Check your network, or pick a cmake-clang-v1 zip "
                      "you downloaded.",
                      static_cast<unsigned long>(code));
    return false;
  }
  struct stat st;
  if (stat(dest, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    unlink(dest);
    codegen_set_error(error, error_size,
                      "Toolchain download failed: curl reported success but no file arrived. Try again, or pick a "
                      "cmake-clang-v1 zip you downloaded.");
    return false;
  }
  char got[65] = "unreadable";
  // The digest is compared before unpacking, so a download that does not match is not handed to
  // tar or unzip.
  if (!file_sha256_hex(dest, got) || !hex_equal_nocase(got, s_release_sha256.c_str())) {
    unlink(dest);
    codegen_set_error(error, error_size,
                      "The downloaded toolchain does not match the digest this build expects (SHA-256 %s); nothing "
                      "was installed.",
                      got);
    return false;
  }
  return true;
}

}  // namespace

// ---- Shared helpers ----------------------------------------------------------

bool codegen_join(const char* left, const char* right, char* out, size_t size) {
  const size_t n = std::strlen(left);
  const bool sep = n == 0 || left[n - 1] == '/' || left[n - 1] == '\\';
  // snprintf returns the length it wanted, so a result of size or more means the path was cut: the
  // answer is false, with the cut text still in out. An empty left adds no separator, which keeps
  // right relative.
  const int w = std::snprintf(out, size, "%s%s%s", left, sep ? "" : "/", right);
  return w >= 0 && size_t(w) < size;
}

bool codegen_is_file(const char* path) {
  struct stat st;
  return !empty(path) && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool codegen_is_dir(const char* path) {
  struct stat st;
  return !empty(path) && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool codegen_make_dirs(const char* path) {
  if (empty(path)) return false;
  std::string p(path);
  // For "/a/b/c" this makes /a, /a/b and /a/b/c; starting at 1 skips the leading slash. EEXIST is
  // accepted even where a file has the name, so the check at the end asks for a directory.
  for (size_t i = 1; i <= p.size(); i++) {
    if (i < p.size() && p[i] != '/') continue;
    const std::string part = p.substr(0, i);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return codegen_is_dir(path);
}

void codegen_progress(prep_progress_cb progress, void* user, const char* message, float fraction) {
  if (progress) progress(user, message, fraction);
}

void codegen_set_error(char* error, size_t size, const char* fmt, ...) {
  if (!error || size == 0) return;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(error, size, fmt, ap);
  va_end(ap);
}

// Returns 1 with the pack's folder in out, else 0. The folder itself is tried first, then the
// slots that extract_zip fills, and last its other direct subfolders in whatever order readdir
// gives them.
int codegen_resolve_pack_under(const char* dir, char* out, size_t size) {
  if (!codegen_is_dir(dir)) return 0;
  if (is_pack(dir)) return copy_fit(dir, out, size);
  char sub[1100];
  for (const char* slot : {"latest", "offline"})
    if (codegen_join(dir, slot, sub, sizeof sub) && is_pack(sub)) return copy_fit(sub, out, size);
  DIR* d = opendir(dir);
  if (!d) return 0;
  int found = 0;
  while (struct dirent* e = readdir(d)) {
    // Skips "." and ".." and also the ".unpack-" and ".old-" folders of an install that is under
    // way or was cut short.
    if (e->d_name[0] == '.') continue;
    if (codegen_join(dir, e->d_name, sub, sizeof sub) && codegen_is_dir(sub) && is_pack(sub)) {
      found = copy_fit(sub, out, size);
      break;
    }
  }
  closedir(d);
  return found;
}

// Fills g_codegen.cmake and g_codegen.python, and through activation may change PATH and
// CALDER_TOOLCHAIN_DIR. With a pack, both paths point into the pack and the CMAKE and PYTHON
// variables are not looked at; without one, those variables come first and PATH second. On false,
// reason tells what was missing.
bool codegen_resolve_tools(char* reason, size_t reason_size) {
  g_codegen.cmake[0] = g_codegen.python[0] = '\0';
  activate_toolchain();
  const char* root = g_codegen.toolchain_root;
  char p[1100];
  if (root[0]) {
    if (!codegen_join(root, "bin/cmake", g_codegen.cmake, sizeof g_codegen.cmake)) {
      codegen_set_error(reason, reason_size, "The toolchain path is too long.");
      return false;
    }
    const char* pythons[] = {"python/bin/python3", "python/python", "python/python3"};
    bool got = false;
    for (const char* py : pythons)
      if (codegen_join(root, py, p, sizeof p) && codegen_is_file(p) &&
          copy_fit(p, g_codegen.python, sizeof g_codegen.python)) {
        got = true;
        break;
      }
    // A pack without Python still names one: the generate step then fails
    // with the status the shell gives for a missing program.
    if (!got) codegen_join(root, "python/python3", g_codegen.python, sizeof g_codegen.python);
  } else {
    if (!env_names_file("CMAKE", g_codegen.cmake, sizeof g_codegen.cmake)) {
      if (!on_path("cmake")) {
        codegen_set_error(reason, reason_size, "cmake was not found (no toolchain pack, none on PATH).");
        return false;
      }
      copy_fit("cmake", g_codegen.cmake, sizeof g_codegen.cmake);
    }
    if (!env_names_file("PYTHON", g_codegen.python, sizeof g_codegen.python)) {
      if (on_path("python3"))
        copy_fit("python3", g_codegen.python, sizeof g_codegen.python);
      else if (on_path("python"))
        copy_fit("python", g_codegen.python, sizeof g_codegen.python);
      else {
        codegen_set_error(reason, reason_size, "python3 was not found (no toolchain pack, none on PATH).");
        return false;
      }
    }
  }
  // A pack may come without clang; then a compiler on PATH will do, looked up under its usual
  // names.
  const bool pack_clang = root[0] && codegen_join(root, "bin/clang", p, sizeof p) && codegen_is_file(p);
  if (!pack_clang && !on_path("cc") && !on_path("clang") && !on_path("gcc")) {
    codegen_set_error(reason, reason_size, "No C compiler found (toolchain pack incomplete?).");
    return false;
  }
  return true;
}

bool codegen_ensure_toolchain(int mode, const char* archive, char* error, size_t error_size,
                              prep_progress_cb progress, void* user) {
  char reason[64] = "";
  // Mode 2 is an update and goes on even when working tools exist. In other modes, tools that
  // already resolve end the call, also when an archive is given.
  if (mode != 2 && codegen_resolve_tools(reason, sizeof reason)) return true;
  char cache[1100];
  if (!preferred_cache_root(cache, sizeof cache)) {
    codegen_set_error(error, error_size, "No writable toolchain cache (set CALDER_TOOLCHAIN_CACHE).");
    return false;
  }
  // A given archive wins over downloading and goes to a slot of its own, so it does not replace a
  // downloaded pack in "latest". When one folder holds both, codegen_resolve_pack_under picks
  // "latest".
  if (!empty(archive)) {
    codegen_progress(progress, user, "Installing toolchain from zip…", 0.05f);
    if (!extract_zip(archive, cache, "offline", error, error_size)) return false;
  } else if (mode == 1 || mode == 2) {
    char dest[1100];
    if (!download_pack(mode, cache, dest, sizeof dest, error, error_size, progress, user)) return false;
    codegen_progress(progress, user, "Unpacking toolchain…", 0.7f);
    const bool ok = extract_zip(dest, cache, "latest", error, error_size);
    unlink(dest);
    if (!ok) return false;
  } else {
    codegen_set_error(error, error_size,
                      "No portable toolchain found. Enable download, pick a cmake-clang-v1 zip, or set "
                      "CALDER_TOOLCHAIN_DIR. (%s)",
                      reason);
    return false;
  }
  codegen_progress(progress, user, "Checking toolchain…", 0.95f);
  // Resolved again because the paths in g_codegen still describe the state before the install.
  if (!codegen_resolve_tools(reason, sizeof reason)) {
    codegen_set_error(error, error_size, "Toolchain installed but unusable: %s", reason);
    return false;
  }
  codegen_progress(progress, user, "Toolchain ready", 1.0f);
  return true;
}

// ---- Launcher callbacks ----------------------------------------------------------

int host_toolchain_is_ready() {
  // Runs the full search on each call and updates g_codegen and possibly PATH on the way, so it is
  // more than a query.
  char reason[64];
  return codegen_resolve_tools(reason, sizeof reason) ? 1 : 0;
}

int host_ensure_toolchain_with_progress(int mode, const char* archive, char* error, int error_size,
                                        prep_progress_cb progress, void* user) {
  if (error && error_size > 0) error[0] = '\0';
  return codegen_ensure_toolchain(mode, archive, error, error_size > 0 ? size_t(error_size) : 0, progress, user)
             ? 1
             : 0;
}

// Returns 1 when the released version is newer than the installed one. A step that fails gives 0,
// and current may already be filled by then.
int host_toolchain_update_available(char* current, int current_size, char* latest, int latest_size) {
  if (current && current_size > 0) current[0] = '\0';
  if (latest && latest_size > 0) latest[0] = '\0';
  if (!current || !latest || current_size <= 0 || latest_size <= 0) return 0;
  if (!activate_toolchain()) return 0;
  char path[1100];
  std::string text;
  if (!codegen_join(g_codegen.toolchain_root, "calder-toolchain.json", path, sizeof path) ||
      atomic_file_read_existing(path, &text) != 1)
    return 0;
  if (text.size() > 4095) text.resize(4095);
  // The result is not checked: without a version in the file current stays empty, and an empty
  // version counts as older than a non-empty one.
  json_get_string(text.c_str(), "version", current, size_t(current_size));
  char cache[1100], dl[1100], answer[1100];
  if (!release_configured() || !preferred_cache_root(cache, sizeof cache)) return 0;
  if (!codegen_join(cache, "dl", dl, sizeof dl) || !codegen_join(dl, "latest.json", answer, sizeof answer) ||
      !codegen_make_dirs(dl))
    return 0;
  const std::string url = s_release_endpoint + "/latest";
  // The time limits keep the caller from waiting much longer than 15 seconds when the network does
  // not answer.
  const char* curl[] = {"curl", "-fsSL", "--connect-timeout", "5", "--max-time", "15", "-o", answer, url.c_str(),
                        nullptr};
  const int code = spawn_run(curl, kSpawnDiscard);
  text.clear();
  const int got = code == 0 ? atomic_file_read_existing(answer, &text) : 0;
  // Removed straight after reading, so a later call cannot take an old answer for a new one.
  unlink(answer);
  if (got != 1) return 0;
  if (text.size() > 8191) text.resize(8191);
  if (!json_get_string(text.c_str(), "tag_name", latest, size_t(latest_size))) return 0;
  return codegen_version_is_newer(current, latest) ? 1 : 0;
}

// ---- Texts and versions --------------------------------------------------------

bool json_get_string(const char* text, const char* key, char* out, size_t out_size) {
  if (!out || out_size == 0) return false;
  out[0] = '\0';
  if (!text || !key) return false;
  // A text search, not a parser: it takes the first match for the quoted key, at whatever depth,
  // and finds nothing when a blank follows the colon.
  const std::string needle = std::string("\"") + key + "\":\"";
  const char* p = std::strstr(text, needle.c_str());
  if (!p) return false;
  p += needle.size();
  size_t n = 0;
  auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  // One byte stays free for the terminator; a longer value is cut, not refused.
  while (*p && *p != '"' && n + 1 < out_size) {
    char c = *p++;
    if (c == '\\' && *p) {
      const char e = *p++;
      switch (e) {
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case 'u': {
          int digits = 0;
          unsigned value = 0;
          while (digits < 4 && hex(p[digits])) {
            const char h = p[digits];
            // h | 0x20 makes a letter lower-case. The digits "0041" build 0, 0, 4 and then 65,
            // which is 'A'.
            value = value * 16 + unsigned(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
            digits++;
          }
          if (digits == 4) {
            p += 4;
            c = value >= 32 && value <= 126 ? char(value) : '?';
          } else {
            c = '?';
          }
          break;
        }
        default: c = e; break;
      }
    }
    out[n++] = c;
  }
  out[n] = '\0';
  // An empty value gives false like a missing key, so the result does not tell the two apart.
  return n > 0;
}

bool codegen_version_is_newer(const char* current, const char* latest) {
  const char* c = current ? current : "";
  const char* l = latest ? latest : "";
  if (*c == 'v' || *c == 'V') c++;
  if (*l == 'v' || *l == 'V') l++;
  if (!*c && !*l) return false;
  // One dot-separated number from the left; anything else in the part
  // (a "-rc1") does not count.
  auto next = [](const char*& s) {
    // s is a reference, so the call moves the caller's pointer past the part and its dot. On
    // non-empty text it advances by at least one character, which is why the loop below ends.
    unsigned long v = 0;
    while (*s >= '0' && *s <= '9') v = v * 10 + unsigned(*s++ - '0');
    while (*s && *s != '.') s++;
    if (*s == '.') s++;
    return v;
  };
  // "v1.9" against "1.10" compares 1 with 1, then 9 with 10: newer. "1.2" against "1.2.1" runs out
  // first: newer. "1.0-rc1" against "1.0" counts as the same: not newer.
  while (true) {
    if (!*c) return *l != '\0';
    if (!*l) return false;
    const unsigned long a = next(c), b = next(l);
    if (a != b) return a < b;
  }
}

// ---- Discovery and wiring -------------------------------------------------------

int codegen_find_project_root(const CodegenHostConfig* config, char* out, size_t size) {
  if (!config || !out || size == 0) return 0;
  out[0] = '\0';
  // The named folder must itself be a project root; no climb starts from it, and a value that is
  // not one falls through to the searches below.
  const char* named = std::getenv(env_name(config->root_env, "TESSERA_PROJECT_ROOT"));
  if (!empty(named) && is_project_root(config, named)) return copy_fit(named, out, size);
  char start[1100];
  // The working folder is tried before the executable's, so starting inside a project tree picks
  // that tree even for a binary kept elsewhere.
  if (getcwd(start, sizeof start) && climb_for_root(config, start, out, size)) return 1;
  if (exe_dir(start, sizeof start) && climb_for_root(config, start, out, size)) return 1;
  out[0] = '\0';
  return 0;
}

int codegen_host_ready() { return g_codegen.ready ? 1 : 0; }
const char* codegen_host_build_dir() { return g_codegen.build_dir; }
const char* codegen_host_exe_path() { return g_codegen.exe_path; }
const char* codegen_host_toolchain_root() { return g_codegen.toolchain_root; }

namespace {

const char* download_hint() {
  return "This build has no toolchain download: pick a cmake-clang-v1 zip you downloaded, or set "
         "CALDER_TOOLCHAIN_DIR.";
}

}  // namespace

void tessera_codegen_host_apply(RecompLauncherCGame* game, const CodegenHostConfig* config) {
  // The reset also clears the paths of an earlier call. If one of the returns below is taken,
  // ready stays false and the jobs refuse to run.
  g_codegen = CodegenHostState{};
  if (!game || !config || empty(config->cmake_target) || empty(config->exe_name)) return;
  CodegenHostConfig& c = g_codegen.config;
  // Copies the pointers, not the texts: the strings in config must live as long as the jobs may
  // run.
  c = *config;
  copy_fit(text_or(c.cfg_dir, "recomp"), g_codegen.cfg_dir, sizeof g_codegen.cfg_dir);
  copy_fit(text_or(c.out_dir, "src/gen"), g_codegen.out_dir, sizeof g_codegen.out_dir);
  // Null takes the default here, while "" stays empty and drops the --funcs-h option.
  copy_fit(c.funcs_header ? c.funcs_header : "recomp/funcs.h", g_codegen.funcs_header,
           sizeof g_codegen.funcs_header);
  exe_dir(g_codegen.exe_dir, sizeof g_codegen.exe_dir);
  if (!codegen_find_project_root(&c, g_codegen.root, sizeof g_codegen.root)) return;
  if (!codegen_join(g_codegen.root, text_or(c.generator_script, "tessera/tessera_cli.py"), g_codegen.script,
                    sizeof g_codegen.script) ||
      !codegen_is_file(g_codegen.script)) {
    g_codegen.root[0] = '\0';
    return;
  }
  char reason[64];
  // A missing toolchain does not stop the wiring: the launcher is given a job to install one, and
  // the jobs resolve the tools again.
  codegen_resolve_tools(reason, sizeof reason);
  g_codegen.ready = true;

  game->setup_mode = 1;
  game->toolchain_offered = 1;
  game->toolchain_ready = host_toolchain_is_ready;
  game->ensure_toolchain_job = host_ensure_toolchain_with_progress;
  game->toolchain_update_available = host_toolchain_update_available;
  if (!release_configured()) game->toolchain_hint = download_hint;
  game->prepare_job = host_prepare_generate;
  game->prepare_generate_offered = 1;
  game->setup_step_label = "2. Generate C sources & rebuild";
  game->setup_progress_label = "Generating sources…";
  game->prepare_done_message = "Sources ready — building…";

  const char* build_env = std::getenv(env_name(c.build_dir_env, "TESSERA_BUILD_DIR"));
  const bool build_ok =
      !empty(build_env) ? copy_fit(build_env, g_codegen.build_dir, sizeof g_codegen.build_dir)
                        : codegen_join(g_codegen.root, text_or(c.build_dir_name, "build"), g_codegen.build_dir,
                                       sizeof g_codegen.build_dir);
  const bool exe_ok = build_ok && std::strlen(c.exe_name) <= 299 &&
                      codegen_join(g_codegen.build_dir, c.exe_name, g_codegen.exe_path, sizeof g_codegen.exe_path);
  if (build_ok && exe_ok) {
    game->rebuild_action_label = "Generate & rebuild…";
    game->rebuild_action_help =
        text_or(c.rebuild_help,
                "Regenerates sources with the local tessera SDK, then runs cmake --build and restarts into the new "
                "binary. You must legally own this ROM.");
    game->building_label = "Building game…";
    game->build_done_label = "Build complete — restarting…";
    game->rebuild_job = host_rebuild_game;
    game->rebuild_after_prepare = 1;
    game->relaunch_after_rebuild = 1;
  } else {
    // Without both paths the rebuild job is not offered; the empty build_dir also makes
    // host_rebuild_game refuse and keeps the step log on stderr.
    g_codegen.build_dir[0] = g_codegen.exe_path[0] = '\0';
    game->rebuild_action_label = "Generate sources…";
    game->rebuild_action_help =
        text_or(c.generate_only_help,
                "Regenerates sources with the local tessera SDK. CMake/build dir not found — rebuild manually with "
                "cmake --build, then relaunch.");
    game->prepare_done_message = "Sources generated. Rebuild manually, then relaunch.";
  }
  const char* force = std::getenv(env_name(c.force_setup_env, "TESSERA_FORCE_SETUP"));
  // Just the first character counts: "0" and "01" mean off, "1" and "yes" mean on.
  if (!empty(force) && force[0] != '0') {
    game->force_setup = 1;
    game->force_setup_rebuild = 1;
  }
}

void tessera_codegen_host_autowire(RecompLauncherCGame* game, const char* display_name) {
  if (!tessera_exe_basename(s_auto_name, sizeof s_auto_name)) return;
  CodegenHostConfig c = {};
  c.display_name = display_name;
  // Target and binary are both taken to bear the running executable's name. The buffer is static
  // because tessera_codegen_host_apply keeps the pointer.
  c.cmake_target = s_auto_name;
  c.exe_name = s_auto_name;
  c.cfg_roots = 1;
  tessera_codegen_host_apply(game, &c);
}

// Without a project root the answer is false, since there is no tree to look in; a marker path too
// long for the buffer counts as missing sources.
bool tessera_codegen_host_sources_missing(const CodegenHostConfig* config) {
  if (!config || empty(config->cmake_target) || empty(config->exe_name)) return false;
  char root[1024], marker[1100];
  if (!codegen_find_project_root(config, root, sizeof root)) return false;
  if (!codegen_join(root, text_or(config->sources_marker, "src/gen/dispatch_v2.c"), marker, sizeof marker))
    return true;
  return !codegen_is_file(marker);
}

// Does not return: either execv replaces the process or it exits with status 1.
void tessera_codegen_host_relaunch_or_exit(const char* rom) {
  char exe[512];
  if (recomp_launcher_relaunch_exe(exe, sizeof exe) && exe[0]) {
    if (!empty(rom)) {
      std::string error;
      // The name is relative to the working folder, which execv keeps for the new process. A
      // failed write is printed and the relaunch goes on.
      if (!tessera_rom_cfg_write_file("rom.cfg", rom, &error) && !error.empty())
        std::fprintf(stderr, "tessera-codegen: %s\n", error.c_str());
    }
    std::fprintf(stderr, "tessera-codegen: relaunching %s\n", exe);
    // execv drops what stdio still buffers, so both streams are flushed before it.
    std::fflush(stderr);
    std::fflush(stdout);
    char* argv[] = {exe, const_cast<char*>("--launcher"), nullptr};
    execv(exe, argv);
    std::perror("tessera-codegen: execv failed");
  } else {
    std::fprintf(stderr, "tessera-codegen: relaunch requested but no path\n");
  }
  std::fflush(stderr);
  std::exit(1);
}

void codegen_host_set_exe_dir_for_tests(const char* dir) {
  // Null goes back to the executable's real folder.
  s_exe_dir_overridden = dir != nullptr;
  if (dir) copy_fit(dir, s_exe_dir_override, sizeof s_exe_dir_override);
}

void codegen_host_set_release_for_tests(const char* endpoint, const char* sha256_hex) {
  // Null for either text makes release_configured false, which turns downloads off.
  s_release_endpoint = endpoint ? endpoint : "";
  s_release_sha256 = sha256_hex ? sha256_hex : "";
}
