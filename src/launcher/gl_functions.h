/*
 * Keeps one table of OpenGL functions and derives the pointers and their loading from it by macro
 * expansion. Expanded here, the table gives extern function pointers in namespace glf;
 * gl_functions.cpp expands it again to define them as null and a third time to look each one up by
 * name. GlLoadFunctions must therefore have returned true, with a context current, before a glf
 * call, since calling through a pointer that is still null is undefined. The pointers are shared
 * by the whole program, and launcher_backend_run skips loading when glf::Viewport is already set.
 */
#pragma once
// The OpenGL 3.3 core entry points the launcher's screens and the host's
// presenter and shader passes use (here, in the lower of the two layers),
// loaded through SDL_GL_GetProcAddress once a context is current. Called as
// glf::Name(...) so they never clash with the GL 1.1 declarations of the
// system headers.
#include <SDL3/SDL_opengl.h>

// Each row passes X a return type, a name without its gl prefix, and the parameter list in its own
// parentheses, which keep the commas inside from splitting it into more macro arguments. The
// Viewport row becomes the pointer glf::Viewport and the lookup string "glViewport". Adding a row
// is enough to declare, define and load a function, but it also makes that function mandatory:
// GlLoadFunctions fails when it is absent. The loader casts to the type written here, so a
// signature that differs from OpenGL's still compiles and misbehaves when called. Every row but
// the last needs its trailing backslash.
#define TESSERA_GL_FUNCTIONS(X)                                                                          \
  X(const GLubyte*, GetString, (GLenum name))                                                           \
  X(void, GetIntegerv, (GLenum pname, GLint * data))                                                    \
  X(GLenum, GetError, ())                                                                               \
  X(void, Viewport, (GLint x, GLint y, GLsizei w, GLsizei h))                                           \
  X(void, ClearColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a))                                     \
  X(void, Clear, (GLbitfield mask))                                                                     \
  X(void, Enable, (GLenum cap))                                                                         \
  X(void, Disable, (GLenum cap))                                                                        \
  X(void, BlendFunc, (GLenum s, GLenum d))                                                              \
  X(void, Finish, ())                                                                                   \
  X(void, PixelStorei, (GLenum pname, GLint param))                                                     \
  X(void, ReadPixels, (GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void* data)) \
  X(void, GenTextures, (GLsizei n, GLuint * textures))                                                  \
  X(void, DeleteTextures, (GLsizei n, const GLuint* textures))                                          \
  X(void, BindTexture, (GLenum target, GLuint texture))                                                 \
  X(void, ActiveTexture, (GLenum unit))                                                                 \
  X(void, TexParameteri, (GLenum target, GLenum pname, GLint param))                                    \
  X(void, TexImage2D,                                                                                   \
    (GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border, GLenum format,     \
     GLenum type, const void* data))                                                                    \
  X(void, TexSubImage2D,                                                                                \
    (GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type,    \
     const void* data))                                                                                 \
  X(void, GenerateMipmap, (GLenum target))                                                              \
  X(void, GenBuffers, (GLsizei n, GLuint * buffers))                                                    \
  X(void, DeleteBuffers, (GLsizei n, const GLuint* buffers))                                            \
  X(void, BindBuffer, (GLenum target, GLuint buffer))                                                   \
  X(void, BufferData, (GLenum target, GLsizeiptr size, const void* data, GLenum usage))                 \
  X(void, GenVertexArrays, (GLsizei n, GLuint * arrays))                                                \
  X(void, DeleteVertexArrays, (GLsizei n, const GLuint* arrays))                                        \
  X(void, BindVertexArray, (GLuint array))                                                              \
  X(void, VertexAttribPointer,                                                                          \
    (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void* pointer)) \
  X(void, EnableVertexAttribArray, (GLuint index))                                                      \
  X(void, DisableVertexAttribArray, (GLuint index))                                                     \
  X(void, DrawArrays, (GLenum mode, GLint first, GLsizei count))                                        \
  X(GLuint, CreateShader, (GLenum type))                                                                \
  X(void, ShaderSource, (GLuint shader, GLsizei count, const GLchar* const* strings, const GLint* lens)) \
  X(void, CompileShader, (GLuint shader))                                                               \
  X(void, GetShaderiv, (GLuint shader, GLenum pname, GLint * value))                                    \
  X(void, GetShaderInfoLog, (GLuint shader, GLsizei size, GLsizei * length, GLchar * log))              \
  X(void, DeleteShader, (GLuint shader))                                                                \
  X(GLuint, CreateProgram, ())                                                                          \
  X(void, AttachShader, (GLuint program, GLuint shader))                                                \
  X(void, LinkProgram, (GLuint program))                                                                \
  X(void, GetProgramiv, (GLuint program, GLenum pname, GLint * value))                                  \
  X(void, GetProgramInfoLog, (GLuint program, GLsizei size, GLsizei * length, GLchar * log))            \
  X(void, DeleteProgram, (GLuint program))                                                              \
  X(void, UseProgram, (GLuint program))                                                                 \
  X(GLint, GetUniformLocation, (GLuint program, const GLchar* name))                                    \
  X(GLint, GetAttribLocation, (GLuint program, const GLchar* name))                                     \
  X(void, Uniform1i, (GLint loc, GLint v))                                                              \
  X(void, Uniform1f, (GLint loc, GLfloat v))                                                            \
  X(void, Uniform2f, (GLint loc, GLfloat a, GLfloat b))                                                 \
  X(void, Uniform4f, (GLint loc, GLfloat a, GLfloat b, GLfloat c, GLfloat d))                           \
  X(void, UniformMatrix4fv, (GLint loc, GLsizei count, GLboolean transpose, const GLfloat* value))      \
  X(void, GenFramebuffers, (GLsizei n, GLuint * fbs))                                                   \
  X(void, DeleteFramebuffers, (GLsizei n, const GLuint* fbs))                                           \
  X(void, BindFramebuffer, (GLenum target, GLuint fb))                                                  \
  X(void, FramebufferTexture2D, (GLenum target, GLenum attachment, GLenum textarget, GLuint tex, GLint level))

namespace glf {
// APIENTRY inside the parentheses gives the pointer type the calling convention of the OpenGL
// library; on 32-bit Windows that is stdcall, and a mismatch would corrupt the stack. For the
// DrawArrays row the expansion reads extern void(APIENTRY* DrawArrays)(GLenum mode, GLint first,
// GLsizei count). The extern makes this a declaration only, so several source files can include
// the header while gl_functions.cpp holds the single definition. Parameter names have no effect on
// the type.
#define TESSERA_GL_DECLARE(ret, name, params) extern ret(APIENTRY* name) params;
// Expands to one declaration per row. The definitions and the loader use the same rows, so the
// three cannot drift apart in name or signature: changing a GLsizei in a row changes declaration,
// definition and cast together. The helper macro is dropped straight after, while
// TESSERA_GL_FUNCTIONS stays defined because gl_functions.cpp expands it after including this
// header.
TESSERA_GL_FUNCTIONS(TESSERA_GL_DECLARE)
#undef TESSERA_GL_DECLARE
}  // namespace glf

// Loads every entry point from the current context. False (naming the first
// missing one in `missing`, when given) when one is absent.
bool GlLoadFunctions(const char** missing = nullptr);
