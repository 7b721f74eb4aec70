// Scanlines: the lower half of every source line is darkened by
// SCANLINE_STRENGTH (0 keeps it, 1 makes it black).
#pragma parameter SCANLINE_STRENGTH "Scanline strength" 0.5 0.0 1.0
#include "common_vertex.inc"
#if defined(FRAGMENT)
in vec2 uv;
out vec4 color;
uniform sampler2D Texture;
uniform vec2 TextureSize;
uniform float SCANLINE_STRENGTH;
void main() {
  float lower = step(0.5, fract(uv.y * TextureSize.y));
  vec3 rgb = texture(Texture, uv).rgb;
  color = vec4(rgb * (1.0 - SCANLINE_STRENGTH * lower), 1.0);
}
#endif
