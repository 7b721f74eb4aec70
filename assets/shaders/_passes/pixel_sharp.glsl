// Sharp pixel scaling: every source pixel becomes a flat block at the largest
// whole multiple that fits, and only the one-pixel seam between blocks is
// blended (the input is sampled linearly). Crisp at any window size, without
// the uneven pixel widths of nearest-neighbour scaling.
#include "common_vertex.inc"
#if defined(FRAGMENT)
in vec2 uv;
out vec4 color;
uniform sampler2D Texture;
uniform vec2 TextureSize;
uniform vec2 InputSize;
uniform vec2 OutputSize;
void main() {
  vec2 texel = uv * TextureSize;
  vec2 whole = max(floor(OutputSize / InputSize), vec2(1.0));
  vec2 from_centre = fract(texel) - 0.5;
  vec2 flat_half = 0.5 - 0.5 / whole;
  vec2 seam = (from_centre - clamp(from_centre, -flat_half, flat_half)) * whole;
  vec2 at = floor(texel) + 0.5 + seam;
  color = vec4(texture(Texture, at / TextureSize).rgb, 1.0);
}
#endif
