/*
 * Defines the table's function pointers as null, then fills them in table order from the current
 * context.
 */
#include "launcher/gl_functions.h"

#include <SDL3/SDL_video.h>

namespace glf {
#define TESSERA_GL_DEFINE(ret, name, params) ret(APIENTRY* name) params = nullptr;
TESSERA_GL_FUNCTIONS(TESSERA_GL_DEFINE)
#undef TESSERA_GL_DEFINE
}  // namespace glf

bool GlLoadFunctions(const char** missing) {
// The string "gl" #name turns Viewport into "glViewport"; the first null lookup returns at once,
// leaving later pointers as they were.
#define TESSERA_GL_LOAD(ret, name, params)                                                 \
  glf::name = reinterpret_cast<ret(APIENTRY*) params>(SDL_GL_GetProcAddress("gl" #name)); \
  if (!glf::name) {                                                                        \
    if (missing) *missing = "gl" #name;                                                    \
    return false;                                                                          \
  }
  TESSERA_GL_FUNCTIONS(TESSERA_GL_LOAD)
#undef TESSERA_GL_LOAD
  return true;
}
