/*
 * Turns a parsed shader preset into GL programs, textures and framebuffers, and draws a frame
 * through its passes. Creation compiles and links the passes, loads the lookup images and then
 * reads uniform and attribute locations, which exist only after linking. Rendering chains the
 * passes: the output of pass i-1 is the input of pass i, with entry 0 standing for the uploaded
 * frame. Earlier frames stay in a ring of textures whose slots follow the frame counter, and
 * texture names move between that ring and the caller.
 */
#include "host/glsl_shader.h"

#include <stb/stb_image.h>

#include <cstdio>
#include <string>

#include "host/config.h"
#include "launcher/gl_functions.h"

namespace {

// Texture coordinates: set A at byte offset 0 for the passes that render into
// textures (and for every VertexCoord), set B at offset 32, upside down, for
// the last pass, which draws into the window.
const float kTexCoords[16] = {0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 1, 0};
// Byte offsets into the vertex buffer: 32 bytes are the eight floats of set A. The corner (0, 0)
// reads (0, 0) in set A and (0, 1) in set B.
constexpr size_t kSetA = 0;
constexpr size_t kSetB = 32;
// Maps 0..1 to -1..1 (column-major).
const float kMvp[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};

// The legacy GL_CLAMP does not exist in a core context; clamping to the edge
// is what it meant for these shaders.
GLint core_wrap(GLenum wrap) { return wrap == GL_CLAMP ? GL_CLAMP_TO_EDGE : static_cast<GLint>(wrap); }

// With prefix "Orig" this looks up OrigTexture, OrigInputSize and so on. A name the linked program
// does not use gives -1, which the render code takes as "skip".
GlslLocations group_locations(GLuint program, const std::string& prefix) {
  GlslLocations l;
  l.texture = glf::GetUniformLocation(program, (prefix + "Texture").c_str());
  l.input_size = glf::GetUniformLocation(program, (prefix + "InputSize").c_str());
  l.texture_size = glf::GetUniformLocation(program, (prefix + "TextureSize").c_str());
  l.tex_coord = glf::GetAttribLocation(program, (prefix + "TexCoord").c_str());
  return l;
}

// Builds pass i, counted from 1. On failure the objects made so far stay recorded in the pass, and
// the caller's GlslShader_Destroy frees them. The same source is compiled for both stages; the
// defines added by GlslPass_Compile tell it which one is meant.
bool build_pass(GlslShader* preset, int i) {
  GlslPass& pass = preset->passes[i];
  const std::string& source = preset->sources[i];
  pass.program = glf::CreateProgram();
  if (!GlslPass_Compile(&pass, GL_VERTEX_SHADER, source.data(), source.size()) ||
      !GlslPass_Compile(&pass, GL_FRAGMENT_SHADER, source.data(), source.size()))
    return false;
  glf::LinkProgram(pass.program);
  GLint linked = 0;
  glf::GetProgramiv(pass.program, GL_LINK_STATUS, &linked);
  char log[256] = {};
  GLsizei length = 0;
  glf::GetProgramInfoLog(pass.program, sizeof log, &length, log);
  if (!linked || length > 0)
    std::fprintf(stderr, "%s linking shader in file '%s':\n%s\n", linked ? "While" : "Error", pass.path.c_str(), log);
  if (!linked) return false;
  // Names only: GlslShader_Render defines the image and attaches it, since its size depends on the
  // input and the viewport.
  glf::GenFramebuffers(1, &pass.framebuffer);
  glf::GenTextures(1, &pass.output.gl);
  return true;
}

// False when the texture names an image that cannot be read: a pass that
// samples an empty texture draws black (a mask multiplies the picture away),
// so such a preset is not used at all.
bool build_lookup_texture(GlslShader* preset, GlslTexture& t) {
  glf::GenTextures(1, &t.gl);
  glf::BindTexture(GL_TEXTURE_2D, t.gl);
  glf::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, core_wrap(t.wrap_mode));
  glf::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, core_wrap(t.wrap_mode));
  glf::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, t.filter);
  const GLint min = t.mipmap ? (t.filter == GL_LINEAR ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST)
                             : static_cast<GLint>(t.filter);
  glf::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
  if (t.path.empty()) return true;
  const std::string file = GlslResolvePath(preset, t.path.c_str());
  int w = 0, h = 0, channels = 0;
  // Always expanded to RGBA: a core context has no luminance format, and an
  // RGB image expands to the same colours with full alpha.
  stbi_uc* data = stbi_load(file.c_str(), &w, &h, &channels, 4);
  if (!data) {
    std::fprintf(stderr, "Unable to read PNG '%s'\n", file.c_str());
    return false;
  }
  glf::PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glf::TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
  glf::PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  stbi_image_free(data);
  if (t.mipmap) glf::GenerateMipmap(GL_TEXTURE_2D);
  return true;
}

// Needs a linked program. It is made current because the matrix is written here, once: a uniform
// keeps its value in the program, so rendering does not set it again.
void resolve_locations(GlslShader* preset, int i) {
  GlslPass& pass = preset->passes[i];
  const GLuint p = pass.program;
  glf::UseProgram(p);
  const GLint mvp = glf::GetUniformLocation(p, "MVPMatrix");
  if (mvp >= 0) glf::UniformMatrix4fv(mvp, 1, GL_FALSE, kMvp);
  pass.input = group_locations(p, "");
  pass.orig = group_locations(p, "Orig");
  // Prev is the previous frame, Prev1 the one before it, up to Prev6. The history depth becomes
  // the largest need among the passes: sampling Prev2 (k = 2) raises it to 3.
  for (int k = 0; k < 7; k++) {
    pass.prev[k] = group_locations(p, k == 0 ? std::string("Prev") : "Prev" + std::to_string(k));
    if (pass.prev[k].texture >= 0 && preset->history_depth < k + 1) preset->history_depth = k + 1;
  }
  for (int k = 0; k < preset->n; k++) {
    pass.pass[k] = group_locations(p, "Pass" + std::to_string(k));
    pass.pass_prev[k] = group_locations(p, "PassPrev" + std::to_string(k));
  }
  pass.output_size = glf::GetUniformLocation(p, "OutputSize");
  pass.frame_count = glf::GetUniformLocation(p, "FrameCount");
  pass.frame_direction = glf::GetUniformLocation(p, "FrameDirection");
  pass.lut_tex_coord = glf::GetAttribLocation(p, "LUTTexCoord");
  pass.vertex_coord = glf::GetAttribLocation(p, "VertexCoord");
  pass.lut.clear();
  for (const GlslTexture& t : preset->textures) pass.lut.push_back(glf::GetUniformLocation(p, t.name.c_str()));
  for (GlslParam& param : preset->params) param.uniform[i - 1] = glf::GetUniformLocation(p, param.name.c_str());
}

}  // namespace

// Needs pass->program to exist already. GLSL wants #version ahead of other code, so the defines
// cannot simply be put in front: the source is split and handed over as version line, stage
// defines and remainder.
bool GlslPass_Compile(GlslPass* pass, GLenum stage, const char* source, size_t length) {
  std::string version;
  const char* rest = nullptr;
  size_t rest_length = 0;
  GlslSplitVersion(source, length, &version, &rest, &rest_length);
  const bool vertex = stage == GL_VERTEX_SHADER;
  const char* defines =
      vertex ? "#define VERTEX\n#define PARAMETER_UNIFORM\n" : "#define FRAGMENT\n#define PARAMETER_UNIFORM\n";
  const GLchar* strings[3] = {version.c_str(), defines, rest};
  const GLint lengths[3] = {static_cast<GLint>(version.size()), -1, static_cast<GLint>(rest_length)};
  GLuint shader = glf::CreateShader(stage);
  glf::ShaderSource(shader, 3, strings, lengths);
  glf::CompileShader(shader);
  GLint ok = 0;
  glf::GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  char log[256] = {};
  GLsizei log_length = 0;
  glf::GetShaderInfoLog(shader, sizeof log, &log_length, log);
  if (!ok || log_length > 0)
    std::fprintf(stderr, "%s compiling %s shader in file '%s':\n%s\n", ok ? "While" : "Error",
                 vertex ? "vertex" : "fragment", pass->path.c_str(), log);
  if (!ok) {
    glf::DeleteShader(shader);
    return false;
  }
  glf::AttachShader(pass->program, shader);
  glf::DeleteShader(shader);  // the program keeps it
  return true;
}

// The caller owns the result and ends it with GlslShader_Destroy. A failing step hands the
// half-built preset to the same function, which skips names that are still zero.
GlslShader* GlslShader_CreateFromFile(const char* path) {
  GlslShader* preset = GlslShader_Parse(path);
  if (!preset) return nullptr;
  for (int i = 1; i <= preset->n; i++) {
    if (!build_pass(preset, i)) {
      GlslShader_Destroy(preset);
      return nullptr;
    }
  }
  for (GlslTexture& t : preset->textures) {
    if (!build_lookup_texture(preset, t)) {
      glf::BindTexture(GL_TEXTURE_2D, 0);
      GlslShader_Destroy(preset);
      return nullptr;
    }
  }
  // Has to finish for all passes before the history textures are made, as each call may raise
  // history_depth.
  for (int i = 1; i <= preset->n; i++) resolve_locations(preset, i);
  glf::UseProgram(0);
  glf::BindTexture(GL_TEXTURE_2D, 0);
  // Depth d adds d textures to the presenter's own, in the top d slots of the ring: for d = 2,
  // kGlslHistory-1 and kGlslHistory-2. One is swapped out per frame, so the caller can upload into
  // it while the last d frames stay untouched.
  for (int k = 0; k < preset->history_depth; k++) glf::GenTextures(1, &preset->history[kGlslHistory - 1 - k].gl);
  glf::GenBuffers(1, &preset->vertex_buffer);
  glf::BindBuffer(GL_ARRAY_BUFFER, preset->vertex_buffer);
  glf::BufferData(GL_ARRAY_BUFFER, sizeof kTexCoords, kTexCoords, GL_STATIC_DRAW);
  glf::BindBuffer(GL_ARRAY_BUFFER, 0);
  glf::GenVertexArrays(1, &preset->vertex_array);
  preset->sources.clear();
  preset->sources.shrink_to_fit();
  return preset;
}

void GlslShader_Destroy(GlslShader* preset) {
  if (!preset) return;
  for (GlslPass& pass : preset->passes) {
    // Entry 0 stands for the presenter's frame texture, which is not ours.
    if (&pass == &preset->passes[0]) continue;
    if (pass.program) glf::DeleteProgram(pass.program);
    if (pass.output.gl) glf::DeleteTextures(1, &pass.output.gl);
    if (pass.framebuffer) glf::DeleteFramebuffers(1, &pass.framebuffer);
  }
  for (GlslTexture& t : preset->textures)
    if (t.gl) glf::DeleteTextures(1, &t.gl);
  for (GlTexture& h : preset->history)
    if (h.gl) glf::DeleteTextures(1, &h.gl);
  if (preset->vertex_buffer) glf::DeleteBuffers(1, &preset->vertex_buffer);
  if (preset->vertex_array) glf::DeleteVertexArrays(1, &preset->vertex_array);
  delete preset;
}

namespace {

// Bookkeeping for the draw of one pass: the next free texture unit and the attributes switched on.
// The passes share one vertex array, so an attribute left enabled would carry over into the next
// pass.
struct RenderState {
  GLint unit = 0;
  GLuint enabled[64];
  int enabled_count = 0;

  // Two floats per vertex, tightly packed. The offset counts from the start of the buffer bound to
  // GL_ARRAY_BUFFER, so preset->vertex_buffer has to be bound at this moment.
  void attrib(GLint location, size_t offset) {
    if (location < 0) return;
    glf::EnableVertexAttribArray(static_cast<GLuint>(location));
    glf::VertexAttribPointer(static_cast<GLuint>(location), 2, GL_FLOAT, GL_FALSE, 0,
                             reinterpret_cast<const void*>(offset));
    if (enabled_count < 64) enabled[enabled_count++] = static_cast<GLuint>(location);
  }

  // Binds a texture with its sizes and coordinates to a name group; each
  // piece only when the program has the name.
  void group(const GlslLocations& l, const GlTexture& t, size_t offset) {
    if (l.texture >= 0) {
      glf::ActiveTexture(GL_TEXTURE0 + unit);
      glf::BindTexture(GL_TEXTURE_2D, t.gl);
      glf::Uniform1i(l.texture, unit);
      unit++;
    }
    if (l.input_size >= 0) glf::Uniform2f(l.input_size, t.width, t.height);
    if (l.texture_size >= 0) glf::Uniform2f(l.texture_size, t.width, t.height);
    attrib(l.tex_coord, offset);
  }
};

// One side of a pass's output in pixels. With input 256 and viewport 720, source scale 2 gives
// 512, viewport scale 0.5 gives 360 and absolute scale 300 gives 300. For another type the last
// pass fills the viewport and the others scale their input.
uint16_t scaled(uint8_t type, float scale, int input, int viewport, bool last) {
  float v;
  switch (type) {
    case kGlslScaleSource: v = input * scale; break;
    case kGlslScaleViewport: v = scale * viewport; break;
    case kGlslScaleAbsolute: v = scale; break;
    default: v = last ? static_cast<float>(viewport) : input * scale; break;
  }
  // A preset may ask for anything; sizes outside 16 bits (or not numbers)
  // are held to the range instead of wrapping.
  if (!(v >= 1.0f)) return 0;
  if (v >= 65535.0f) return 65535;
  return static_cast<uint16_t>(v);
}

}  // namespace

// Sizes are worked out anew on each call, since the frame and the window may have changed. A pass
// takes its input size from the pass before it, so the order of the loop matters.
void GlslShader_Render(GlslShader* preset, GlTexture* frame, int x, int y, int width, int height) {
  const int n = preset->n;
  preset->passes[0].output = *frame;
  GLint previous_fb = 0;
  glf::GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous_fb);
  glf::BindVertexArray(preset->vertex_array);
  glf::BindBuffer(GL_ARRAY_BUFFER, preset->vertex_buffer);

  for (int i = 1; i <= n; i++) {
    GlslPass& pass = preset->passes[i];
    const GlTexture& input = preset->passes[i - 1].output;
    const bool last = i == n;
    pass.output.width = scaled(pass.scale_type_x, pass.scale_x, input.width, width, last);
    pass.output.height = scaled(pass.scale_type_y, pass.scale_y, input.height, height, last);

    if (last) {
      glf::BindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous_fb));
      glf::Viewport(x, y, width, height);
    } else {
      glf::BindTexture(GL_TEXTURE_2D, pass.output.gl);
      // With this switch on, GL encodes the shader's linear output as sRGB when it writes to the
      // texture. It is global state, so it goes off again after the draw.
      if (pass.srgb_framebuffer) {
        glf::Enable(GL_FRAMEBUFFER_SRGB);
        glf::TexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, pass.output.width, pass.output.height, 0, GL_RGBA,
                        GL_UNSIGNED_INT_8_8_8_8, nullptr);
      } else if (pass.float_framebuffer) {
        glf::TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, pass.output.width, pass.output.height, 0, GL_RGBA, GL_FLOAT,
                        nullptr);
      } else {
        glf::TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, pass.output.width, pass.output.height, 0, GL_RGBA,
                        GL_UNSIGNED_INT_8_8_8_8, nullptr);
      }
      glf::Viewport(0, 0, pass.output.width, pass.output.height);
      glf::BindFramebuffer(GL_FRAMEBUFFER, pass.framebuffer);
      glf::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, pass.output.gl, 0);
    }

    // The preset's own filter wins. Zero means none was named: then the last pass follows the
    // user's linear_filtering setting and earlier ones use the nearest texel.
    GLint filter = pass.filter ? static_cast<GLint>(pass.filter)
                               : (last && g_config.linear_filtering ? GL_LINEAR : GL_NEAREST);
    glf::ActiveTexture(GL_TEXTURE0);
    glf::BindTexture(GL_TEXTURE_2D, input.gl);
    // Filter and wrap belong to the texture object, so the pass that takes it as input sets them
    // again. Later passes that read the same texture see these settings too.
    glf::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    const GLint min = pass.mipmap_input ? (filter == GL_LINEAR ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST)
                                        : filter;
    glf::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
    glf::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, core_wrap(pass.wrap_mode));
    glf::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, core_wrap(pass.wrap_mode));
    // The smaller levels are derived from level 0, which the previous pass has finished drawing by
    // now.
    if (pass.mipmap_input) glf::GenerateMipmap(GL_TEXTURE_2D);

    glf::UseProgram(pass.program);
    RenderState rs;
    // Passes between textures keep the row order as it is; the last one flips it, because the
    // window's y grows upwards.
    const size_t coords = last ? kSetB : kSetA;
    if (pass.input.texture >= 0) glf::Uniform1i(pass.input.texture, 0);
    rs.unit = 1;
    if (pass.input.input_size >= 0) glf::Uniform2f(pass.input.input_size, input.width, input.height);
    if (pass.input.texture_size >= 0) glf::Uniform2f(pass.input.texture_size, input.width, input.height);
    rs.attrib(pass.input.tex_coord, coords);
    if (pass.output_size >= 0) glf::Uniform2f(pass.output_size, pass.output.width, pass.output.height);
    if (pass.frame_count >= 0)
      glf::Uniform1i(pass.frame_count, static_cast<GLint>(pass.frame_count_mod ? preset->frame_count % pass.frame_count_mod
                                                                               : preset->frame_count));
    if (pass.frame_direction >= 0) glf::Uniform1i(pass.frame_direction, 1);
    rs.attrib(pass.lut_tex_coord, coords);
    rs.attrib(pass.vertex_coord, kSetA);
    rs.group(pass.orig, preset->passes[0].output, coords);
    // At frame_count 10 with depth 2, Prev reads slot 9 and Prev1 slot 8, modulo the ring size.
    // The counter therefore advances only at the end of the call.
    for (int k = 0; k < preset->history_depth; k++) {
      const GlTexture& h = preset->history[(preset->frame_count - 1 - k) % kGlslHistory];
      if (h.width == 0) continue;  // not filled yet
      rs.group(pass.prev[k], h, coords);
    }
    for (size_t t = 0; t < preset->textures.size(); t++) {
      if (pass.lut[t] < 0) continue;
      glf::ActiveTexture(GL_TEXTURE0 + rs.unit);
      glf::BindTexture(GL_TEXTURE_2D, preset->textures[t].gl);
      glf::Uniform1i(pass.lut[t], rs.unit);
      rs.unit++;
    }
    // Finished outputs are offered under two numberings: in pass 3, the output of pass 1 is Pass1
    // and PassPrev2, that of pass 2 is Pass2 and PassPrev1. The pass's own output is left out, as
    // sampling a texture while drawing into it is undefined.
    for (int k = 1; k < i; k++) {
      const GlTexture& out = preset->passes[k].output;
      rs.group(pass.pass[k], out, coords);
      rs.group(pass.pass_prev[i - k], out, coords);
    }
    for (const GlslParam& param : preset->params)
      if (param.uniform[i - 1] >= 0) glf::Uniform1f(param.uniform[i - 1], param.value);

    glf::ActiveTexture(GL_TEXTURE0);
    glf::DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    for (int a = 0; a < rs.enabled_count; a++) glf::DisableVertexAttribArray(rs.enabled[a]);
    if (pass.srgb_framebuffer) glf::Disable(GL_FRAMEBUFFER_SRGB);
  }

  glf::BindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous_fb));
  glf::UseProgram(0);
  glf::BindTexture(GL_TEXTURE_2D, 0);
  glf::BindBuffer(GL_ARRAY_BUFFER, 0);
  glf::BindVertexArray(0);

  // The ring keeps the last `d` input frames: this frame's texture enters it,
  // and the oldest one leaves to take the next upload.
  const int d = preset->history_depth;
  if (d > 0) {
    // Frame 10 with depth 2 enters slot 10 and slot 8 is handed out; frame 11 then finds 10 and 9.
    preset->history[preset->frame_count % kGlslHistory] = *frame;
    GlTexture& oldest = preset->history[(preset->frame_count - d) % kGlslHistory];
    *frame = oldest;
    // The slot must forget the name the caller now holds, or GlslShader_Destroy would delete a
    // texture still in use.
    oldest = GlTexture();
  }
  preset->frame_count++;
}
