#pragma once
// Shader presets on the OpenGL presenter: loading a preset with its passes,
// lookup textures and parameters (the GL-free part, parsing and reading the
// shader sources, is shader_preset.h), and rendering a frame through the
// passes. Main thread only, with the presenter's GL context current.
#include "host/shader_preset.h"

// Loads a preset file, or a single ".glsl" shader as a one-pass preset, and
// builds its GL objects. Null on any failure (reported on standard error);
// the presenter then draws without a preset.
GlslShader* GlslShader_CreateFromFile(const char* path);
// Deletes every GL object of the preset and frees it; null is ignored.
void GlslShader_Destroy(GlslShader* preset);
// Compiles one stage (GL_VERTEX_SHADER or GL_FRAGMENT_SHADER) of a pass's
// source and attaches it to the pass program; false when it failed.
bool GlslPass_Compile(GlslPass* pass, GLenum stage, const char* source, size_t length);

// Runs the passes over `frame` (the uploaded frame texture): every pass but
// the last renders into its own texture, the last into the framebuffer bound
// now, inside the viewport. May exchange the texture `frame` names with one
// of the history ring: the caller then redefines its image at the next
// upload when the recorded size differs.
void GlslShader_Render(GlslShader* preset, GlTexture* frame, int x, int y, int width, int height);
