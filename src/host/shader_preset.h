#pragma once
// Shader presets: a chain of GLSL passes described by a preset file (a pass
// count, a source file per pass, per-pass scale, filter and wrap keys, lookup
// textures and parameters). This half reads the preset and the shader sources
// and touches no GL, so its errors can be checked without a context; the GL
// half (glsl_shader.h) compiles the passes and renders with them.
//
// Each shader file holds both stages, selected by the defines VERTEX and
// FRAGMENT. Messages go to standard error; keys compare exactly.
#include <SDL3/SDL_opengl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int kGlslMaxPasses = 20;
constexpr int kGlslMaxTextures = 10;
constexpr int kGlslHistory = 8;  // ring entries; a pass may read 7 earlier frames
// How deep "#include" may nest in a shader file: a file that includes itself
// would otherwise recurse without end.
constexpr int kGlslMaxIncludeDepth = 10;
// How many "#include" lines one shader source may follow in all: a few files
// that each include the next many times would otherwise take exponential
// time to read.
constexpr int kGlslMaxIncludes = 1024;

enum GlslScaleType : uint8_t {
  kGlslScaleNone = 0,
  kGlslScaleSource = 1,
  kGlslScaleViewport = 2,
  kGlslScaleAbsolute = 3,
};

// A GL texture with the size of the image last given to it.
struct GlTexture {
  GLuint gl = 0;
  uint16_t width = 0;
  uint16_t height = 0;
};

// Uniform and attribute locations of one name group: a prefix followed by
// "Texture", "InputSize", "TextureSize" and "TexCoord". -1 when absent.
struct GlslLocations {
  GLint texture = -1;
  GLint input_size = -1;
  GLint texture_size = -1;
  GLint tex_coord = -1;
};

struct GlslPass {
  std::string path;  // source file ("shader" + N)
  uint8_t scale_type_x = kGlslScaleNone, scale_type_y = kGlslScaleNone;
  bool float_framebuffer = false, srgb_framebuffer = false, mipmap_input = false;
  float scale_x = 1.0f, scale_y = 1.0f;
  GLenum wrap_mode = GL_CLAMP_TO_BORDER;
  uint32_t frame_count_mod = 0;
  GLuint program = 0;
  GLuint framebuffer = 0;
  GLenum filter = 0;  // GL_NEAREST or GL_LINEAR; 0 when the preset gave none
  GlTexture output;
  // Locations: the pass input, "Orig", "Prev".."Prev6", "Pass0".."Pass19",
  // "PassPrev0".."PassPrev19".
  GlslLocations input, orig;
  GlslLocations prev[7];
  GlslLocations pass[kGlslMaxPasses];
  GlslLocations pass_prev[kGlslMaxPasses];
  GLint output_size = -1, frame_count = -1, frame_direction = -1;
  GLint lut_tex_coord = -1, vertex_coord = -1;
  std::vector<GLint> lut;  // one per lookup texture, in list order
};

struct GlslTexture {
  std::string name;  // also its uniform name
  std::string path;  // image file; empty when none was given
  GLenum filter = GL_NEAREST;
  GLuint gl = 0;
  GLenum wrap_mode = GL_CLAMP_TO_BORDER;
  bool mipmap = false;
};

struct GlslParam {
  std::string name;
  bool set_by_preset = false;
  float value = 0.0f, min = 0.0f, max = 0.0f;
  GLint uniform[kGlslMaxPasses] = {};  // location per pass 1..n (index 0 = pass 1)
};

struct GlslShader {
  int n = 0;                      // pass count, 1..20
  std::vector<GlslPass> passes;   // n + 1 entries; 0 stands for the input frame
  std::vector<GlslParam> params;  // in order of first mention
  std::vector<GlslTexture> textures;
  std::vector<std::string> sources;  // preprocessed source of passes 1..n (index 0 unused)
  std::string preset_path;           // file the pass paths are relative to
  GLuint vertex_buffer = 0;
  GLuint vertex_array = 0;
  uint32_t frame_count = 0;
  int history_depth = 0;  // 0..7
  GlTexture history[kGlslHistory];
};

// Reads a preset file (or a single ".glsl" shader) and the preprocessed
// source of every pass, and clamps the parameters to their ranges. Null on
// failure, with the reason on standard error. No GL is touched.
GlslShader* GlslShader_Parse(const char* path);

// Appends the preprocessed source of one shader file: "#include" lines pull
// files in (relative to the including file, at most kGlslMaxIncludeDepth
// deep), "#pragma parameter" lines declare parameters and are dropped.
// False when a file could not be read or includes nest too deep.
bool GlslShader_ReadShaderFile(GlslShader* preset, const char* path, std::string* source);

// Key parsers for the preset file; each returns whether the key was its own.
GlslPass* ParseConfigKeyPass(GlslShader* preset, const char* key, const char* prefix);
bool ParseTextures(GlslShader* preset, const char* key, char* value);
bool ParseParameters(GlslShader* preset, const char* key, char* value);
bool ParseTextureKeyValue(GlslShader* preset, const char* key, const char* value);
bool ParseParameterKeyValue(GlslShader* preset, const char* key, const char* value);

// A path named in the preset (a pass source, a lookup image), relative to the
// preset's folder.
std::string GlslResolvePath(const GlslShader* preset, const char* relative);

// Splits a shader source into its version line and the rest: a source that
// begins with "#version" keeps its first line, else "#version 330\n".
void GlslSplitVersion(const char* source, size_t length, std::string* version, const char** rest,
                      size_t* rest_length);
