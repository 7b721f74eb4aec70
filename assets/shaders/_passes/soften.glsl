// Horizontal softening at the source size: half the pixel, a quarter of
// each neighbour, as a CRT beam spreads into the next dot.
#include "common_vertex.inc"
#if defined(FRAGMENT)
in vec2 uv;
out vec4 color;
uniform sampler2D Texture;
uniform vec2 TextureSize;
void main() {
  vec2 step_x = vec2(1.0 / TextureSize.x, 0.0);
  vec3 rgb = 0.5 * texture(Texture, uv).rgb + 0.25 * texture(Texture, uv - step_x).rgb +
             0.25 * texture(Texture, uv + step_x).rgb;
  color = vec4(rgb, 1.0);
}
#endif
