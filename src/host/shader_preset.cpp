/*
 * Builds a GlslShader from a preset file, or from a lone .glsl file treated as a one-pass preset.
 * GlslShader_Parse finds the file, has its key=value lines offered to a chain of key parsers, then
 * loads each pass's source with includes expanded in place, and finally clamps the parameters.
 * Order matters in a preset: the pass count comes first because it sizes the pass array, and the
 * texture and parameter lists must precede the keys that use their names. Passes count from 0 in
 * the preset's keys but from 1 in the arrays. Text is cut up in place, so results are copied out
 * of the buffer.
 */
#include "host/shader_preset.h"

#include <SDL3/SDL_filesystem.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/text_util.h"
#include "util/user_file.h"

namespace {

// An unrecognised value is not an error; it falls back to clamping to the border.
GLenum wrap_mode_from(const char* value) {
  if (!std::strcmp(value, "repeat")) return GL_REPEAT;
  if (!std::strcmp(value, "clamp_to_edge")) return GL_CLAMP_TO_EDGE;
  if (!std::strcmp(value, "clamp")) return GL_CLAMP;
  return GL_CLAMP_TO_BORDER;
}

uint8_t scale_type_from(const char* value) {
  if (!std::strcmp(value, "source")) return kGlslScaleSource;
  if (!std::strcmp(value, "viewport")) return kGlslScaleViewport;
  if (!std::strcmp(value, "absolute")) return kGlslScaleAbsolute;
  return kGlslScaleNone;
}

bool parse_bool(const char* value) { return ParseBool(value, nullptr) != 0; }

// The explicit length lets a caller match just the front of a longer key without copying it.
// Comparing sizes first keeps a shorter or longer name from matching.
GlslTexture* find_texture(GlslShader* preset, const char* name, size_t length) {
  for (GlslTexture& t : preset->textures)
    if (t.name.size() == length && !std::strncmp(t.name.c_str(), name, length)) return &t;
  return nullptr;
}

// The returned pointer goes into the vector, so it holds only until the next parameter is added.
GlslParam* find_or_add_param(GlslShader* preset, const char* name) {
  for (GlslParam& p : preset->params)
    if (p.name == name) return &p;
  GlslParam p;
  p.name = name;
  // -1 is the location OpenGL gives for a uniform that was not found, whereas 0 could be a real
  // one.
  for (GLint& u : p.uniform) u = -1;
  preset->params.push_back(p);
  return &preset->params.back();
}

// One slot more than the pass count, so that pass 1 sits at index 1 and slot 0 stays out of the
// way.
void create_passes(GlslShader* preset, int n) {
  preset->n = n;
  preset->passes.assign(static_cast<size_t>(n) + 1, GlslPass());
}

// Tries each per-pass key; true when the key named a pass of this preset.
bool parse_pass_key(GlslShader* preset, const char* key, const char* value) {
  // The order of these tests does not matter although "scale" begins several other keys: only
  // digits may follow the prefix, so "scale_x0" fails for "scale" and matches "scale_x" alone.
  GlslPass* p;
  if ((p = ParseConfigKeyPass(preset, key, "shader"))) {
    p->path = value;
  } else if ((p = ParseConfigKeyPass(preset, key, "filter_linear"))) {
    p->filter = parse_bool(value) ? GL_LINEAR : GL_NEAREST;
  } else if ((p = ParseConfigKeyPass(preset, key, "scale_type"))) {
    // Sets both axes, so a later scale_type_x or scale_type_y line overrides one of them, while an
    // earlier one is overwritten here.
    p->scale_type_x = p->scale_type_y = scale_type_from(value);
  } else if ((p = ParseConfigKeyPass(preset, key, "scale_type_x"))) {
    p->scale_type_x = scale_type_from(value);
  } else if ((p = ParseConfigKeyPass(preset, key, "scale_type_y"))) {
    p->scale_type_y = scale_type_from(value);
  } else if ((p = ParseConfigKeyPass(preset, key, "scale"))) {
    p->scale_x = p->scale_y = std::strtof(value, nullptr);
  } else if ((p = ParseConfigKeyPass(preset, key, "scale_x"))) {
    p->scale_x = std::strtof(value, nullptr);
  } else if ((p = ParseConfigKeyPass(preset, key, "scale_y"))) {
    p->scale_y = std::strtof(value, nullptr);
  } else if ((p = ParseConfigKeyPass(preset, key, "wrap_mode"))) {
    p->wrap_mode = wrap_mode_from(value);
  } else if ((p = ParseConfigKeyPass(preset, key, "mipmap_input"))) {
    p->mipmap_input = parse_bool(value);
  } else if ((p = ParseConfigKeyPass(preset, key, "frame_count_mod"))) {
    p->frame_count_mod = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
  } else if ((p = ParseConfigKeyPass(preset, key, "float_framebuffer"))) {
    p->float_framebuffer = parse_bool(value);
  } else if ((p = ParseConfigKeyPass(preset, key, "srgb_framebuffer"))) {
    p->srgb_framebuffer = parse_bool(value);
  } else if (ParseConfigKeyPass(preset, key, "alias")) {
    // Pass aliases are accepted for compatibility and not used.
  } else {
    return false;
  }
  return true;
}

// "Unable to read file", then why: a file that is not there too, which
// is the likeliest mistake in a hand-written path.
void tell_unreadable(const char* path, const std::string& reason) {
  std::fprintf(stderr, "Unable to read file '%s'\n", path);
  if (!reason.empty()) std::fprintf(stderr, "  (%s)\n", reason.c_str());
}

// A preset or shader file's text; false with `reason` set when it cannot
// be read (whether or not anything is at the path).
bool read_text(const char* path, std::string* text, std::string* reason) {
  return user_file_read(path, kUserTextFileMax, text, reason) == 1;
}

// Reads the preset file; false when it yields no pass count, after saying
// why (a file that cannot be read is told by the caller, with `reason`).
bool read_preset(GlslShader* preset, const char* path, bool* readable, std::string* reason) {
  std::string whole;
  *readable = read_text(path, &whole, reason);
  if (!*readable) return false;
  char* cursor = whole.data();
  int line_number = 0;
  bool stopped = false;
  while (char* line = NextLineStripComments(&cursor)) {
    // Counted before the blank-line test, so skipped lines still count in the messages.
    line_number++;
    if (!*line) continue;
    char* value = SplitKeyValue(line);
    if (!value) {
      std::fprintf(stderr, "%s:%d: Expecting key=value\n", path, line_number);
      continue;
    }
    const char* key = line;
    // Keeps what is between the quotes and drops what follows: "a b" x becomes a b. Without a
    // closing quote the rest of the line is the value.
    if (*value == '"') {
      value++;
      if (char* end = std::strchr(value, '"')) *end = 0;
    }
    // A count of 0 means the 'shaders' line has not been seen yet. Pass keys cannot be checked
    // without it, so any other key here ends the reading.
    if (preset->n == 0) {
      if (std::strcmp(key, "shaders") != 0) {
        std::fprintf(stderr, "%s:%d: Expecting 'shaders'\n", path, line_number);
        stopped = true;
        break;
      }
      const long n = std::strtol(value, nullptr, 10);
      // Checked while still a long, before the narrowing to int. Text that is not a number reads
      // as 0 and is refused here too.
      if (n < 1 || n > kGlslMaxPasses) {
        std::fprintf(stderr, "%s:%d: 'shaders' must be 1 to %d, not '%s'\n", path, line_number, kGlslMaxPasses,
                     value);
        stopped = true;
        break;
      }
      create_passes(preset, static_cast<int>(n));
      continue;
    }
    // The first parser to accept the key ends the chain. The two list parsers cut up the value,
    // but only once their own key has matched, so later parsers still see it whole.
    if (parse_pass_key(preset, key, value) || ParseTextures(preset, key, value) ||
        ParseParameters(preset, key, value) || ParseTextureKeyValue(preset, key, value) ||
        ParseParameterKeyValue(preset, key, value))
      continue;
    std::fprintf(stderr, "%s:%d: Unknown key '%s'\n", path, line_number, key);
  }
  // Only for a file that ran out of lines; a bad first key or count has already been reported.
  if (preset->n == 0 && !stopped) std::fprintf(stderr, "%s: no 'shaders' line: the preset names no passes\n", path);
  return preset->n > 0;
}

// Appends the file's text to source, recursing at each #include. An unreadable file is reported
// but still returns true, so a missing include is merely left out; false means an include limit
// was hit and the whole load must stop.
bool read_shader_file(GlslShader* preset, const char* path, std::string* source, int depth, int* includes) {
  std::string reason, whole;
  if (!read_text(path, &whole, &reason)) {
    tell_unreadable(path, reason);
    return true;
  }
  bool ok = true;
  char* cursor = whole.data();
  while (cursor && ok) {
    char* line = cursor;
    char* newline = std::strchr(cursor, '\n');
    if (newline) {
      *newline = 0;
      cursor = newline + 1;
    } else {
      cursor = nullptr;
      // After a final newline the cursor rests on the terminator; stopping here avoids adding a
      // blank line that is not in the file.
      if (!*line) break;
    }
    while (*line == ' ' || *line == '\t') line++;
    if (const char* rest = SkipPrefix(line, "#include")) {
      char* args = const_cast<char*>(rest);
      const char* name = NextPossiblyQuotedString(&args);
      if (depth >= kGlslMaxIncludeDepth) {
        // A file that includes itself, or two that include each other,
        // would recurse until the stack runs out.
        std::fprintf(stderr, "Shader include nested more than %d deep in '%s'\n", kGlslMaxIncludeDepth, path);
        ok = false;
        break;
      }
      // The counter is shared by the whole include tree, as the depth limit alone does not bound
      // the work: if each file includes the next one twice, the tenth level is read 1024 times.
      if (++*includes > kGlslMaxIncludes) {
        std::fprintf(stderr, "Shader follows more than %d includes from '%s'\n", kGlslMaxIncludes, path);
        ok = false;
        break;
      }
      // Resolved against the file holding the #include, not against the preset, so nested includes
      // follow their own file's location.
      char* included = ReplaceFilenameWithNewPath(path, name ? name : "");
      ok = read_shader_file(preset, included, source, depth + 1, includes);
      std::free(included);
      continue;
    }
    if (const char* rest = SkipPrefix(line, "#pragma parameter")) {
      char* args = const_cast<char*>(rest);
      const char* name = NextPossiblyQuotedString(&args);
      NextPossiblyQuotedString(&args);  // description
      const char* initial = NextPossiblyQuotedString(&args);
      const char* min = NextPossiblyQuotedString(&args);
      const char* max = NextPossiblyQuotedString(&args);
      if (name && *name) {
        GlslParam* p = find_or_add_param(preset, name);
        // The preset has been read in full by now, so its value wins over the shader's initial
        // one. The range still comes from the shader.
        if (!p->set_by_preset) p->value = initial ? std::strtof(initial, nullptr) : 0.0f;
        p->min = min ? std::strtof(min, nullptr) : 0.0f;
        p->max = max ? std::strtof(max, nullptr) : 0.0f;
      }
      continue;
    }
    source->append(line);
    // Added even when the file's last line has no newline, so an included file's end cannot run
    // into the line after the #include.
    source->push_back('\n');
  }
  return ok;
}

// The length test must come first: with a shorter text the pointer would land before its start.
bool ends_with(const char* text, const char* suffix) {
  const size_t a = std::strlen(text), b = std::strlen(suffix);
  return a >= b && !std::strcmp(text + a - b, suffix);
}

// Presets shipped with the program live beside the executable; the working
// directory may be elsewhere.
std::string locate(const char* path) {
  // 15 is the length of the prefix. If no readable file lies beside the executable, the path is
  // used as given.
  if (!std::strncmp(path, "assets/shaders/", 15)) {
    if (const char* base = SDL_GetBasePath()) {
      std::string beside = std::string(base) + path;
      if (user_file_readable(beside.c_str(), kUserTextFileMax)) return beside;
    }
  }
  return path;
}

}  // namespace

// Matches a prefix followed by a zero-based pass number. With 3 passes, "scale2" gives passes[3],
// while "scale3", "scale" and "scale2x" give null, which callers take as "not this key".
GlslPass* ParseConfigKeyPass(GlslShader* preset, const char* key, const char* prefix) {
  const char* digits = SkipPrefix(key, prefix);
  if (!digits || !*digits) return nullptr;
  int index = 0;
  for (const char* c = digits; *c; c++) {
    if (*c < '0' || *c > '9') return nullptr;
    index = index * 10 + (*c - '0');
    // Testing after each digit also keeps index below the pass count before it is multiplied
    // again, so a long run of digits cannot overflow.
    if (index >= preset->n) return nullptr;
  }
  return &preset->passes[static_cast<size_t>(index) + 1];
}

bool ParseTextures(GlslShader* preset, const char* key, char* value) {
  if (std::strcmp(key, "textures") != 0) return false;
  static_assert(kGlslMaxTextures == 10);
  if (!preset->textures.empty()) return true;  // only the first list counts
  char* cursor = value;
  while (char* name = NextDelim(&cursor, ';')) {
    if (!*name) continue;
    // Names beyond the limit are dropped without a message.
    if (preset->textures.size() >= static_cast<size_t>(kGlslMaxTextures)) break;
    GlslTexture t;
    t.name = name;
    preset->textures.push_back(t);
  }
  return true;
}

// Unlike the texture list, repeated lists add up, and a name given twice keeps one entry.
bool ParseParameters(GlslShader* preset, const char* key, char* value) {
  if (std::strcmp(key, "parameters") != 0) return false;
  char* cursor = value;
  while (char* name = NextDelim(&cursor, ';'))
    if (*name) find_or_add_param(preset, name);
  return true;
}

// A key equal to a texture's name sets its path. Otherwise a known suffix is cut off:
// "mask_linear" has 11 characters, less 7 for the suffix, so the first 4 must name a texture.
bool ParseTextureKeyValue(GlslShader* preset, const char* key, const char* value) {
  if (GlslTexture* t = find_texture(preset, key, std::strlen(key))) {
    t->path = value;
    return true;
  }
  static const char* const kSuffixes[] = {"_linear", "_wrap_mode", "_mipmap"};
  for (int s = 0; s < 3; s++) {
    if (!ends_with(key, kSuffixes[s])) continue;
    GlslTexture* t = find_texture(preset, key, std::strlen(key) - std::strlen(kSuffixes[s]));
    if (!t) continue;
    if (s == 0) t->filter = parse_bool(value) ? GL_LINEAR : GL_NEAREST;
    if (s == 1) t->wrap_mode = wrap_mode_from(value);
    if (s == 2) t->mipmap = parse_bool(value);
    return true;
  }
  return false;
}

bool ParseParameterKeyValue(GlslShader* preset, const char* key, const char* value) {
  for (GlslParam& p : preset->params) {
    if (p.name != key) continue;
    p.value = std::strtof(value, nullptr);
    p.set_by_preset = true;
    return true;
  }
  return false;
}

bool GlslShader_ReadShaderFile(GlslShader* preset, const char* path, std::string* source) {
  // The include count starts afresh for each pass.
  int includes = 0;
  return read_shader_file(preset, path, source, 0, &includes);
}

std::string GlslResolvePath(const GlslShader* preset, const char* relative) {
  char* joined = ReplaceFilenameWithNewPath(preset->preset_path.c_str(), relative);
  // Copied before the joined string is freed; freeing null does nothing.
  std::string out = joined ? joined : relative;
  std::free(joined);
  return out;
}

// Splits off a leading #version line, newline included, since GLSL wants it ahead of other code.
// "#version 130\nvoid" gives 13 characters of version and a rest of 4; without a newline
// everything is version. The rest points into source and lives only as long as it does.
void GlslSplitVersion(const char* source, size_t length, std::string* version, const char** rest,
                      size_t* rest_length) {
  if (length >= 8 && !std::strncmp(source, "#version", 8)) {
    const char* nl = static_cast<const char*>(std::memchr(source, '\n', length));
    const size_t first = nl ? static_cast<size_t>(nl - source) + 1 : length;
    version->assign(source, first);
    *rest = source + first;
    *rest_length = length - first;
  } else {
    *version = "#version 330\n";
    *rest = source;
    *rest_length = length;
  }
}

// The caller owns the returned object. Null means failure, with the reason already printed and the
// partial preset deleted.
GlslShader* GlslShader_Parse(const char* path_given) {
  const std::string path = locate(path_given);
  auto* preset = new GlslShader();
  preset->preset_path = path;
  const bool single = ends_with(path.c_str(), ".glsl");
  std::string reason;
  if (single) {
    create_passes(preset, 1);
    preset->passes[1].path = path;
  } else if (bool readable = false; !read_preset(preset, path.c_str(), &readable, &reason)) {
    if (!readable) tell_unreadable(path.c_str(), reason);
    delete preset;
    return nullptr;
  }

  preset->sources.assign(static_cast<size_t>(preset->n) + 1, std::string());
  for (int i = 1; i <= preset->n; i++) {
    const GlslPass& pass = preset->passes[i];
    if (pass.path.empty()) {
      // Reported in the preset's own numbering, where passes[1] is shader0.
      std::fprintf(stderr, "shader%d attribute missing\n", i - 1);
      delete preset;
      return nullptr;
    }
    // A lone shader's path is already complete; resolving it against itself would add its
    // directory twice.
    const std::string file = single ? path : GlslResolvePath(preset, pass.path.c_str());
    std::string& source = preset->sources[i];
    if (!GlslShader_ReadShaderFile(preset, file.c_str(), &source)) {
      delete preset;
      return nullptr;
    }
    // Catches a pass file that could not be read, since that alone does not make the reader return
    // false.
    if (source.empty()) {
      std::fprintf(stderr, "Couldn't read shader in file '%s'\n", file.c_str());
      delete preset;
      return nullptr;
    }
  }

  // A parameter no shader declared has the range 0..0 and ends at 0.
  for (GlslParam& p : preset->params) {
    // Done only after all passes are loaded, because the ranges come from the shaders. A preset
    // value of 5 with range 0 to 2 ends at 2.
    if (p.value < p.min)
      p.value = p.min;
    else if (p.value > p.max)
      p.value = p.max;
  }
  return preset;
}
