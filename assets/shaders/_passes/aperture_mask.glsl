// An aperture-grille mask: window columns cycle red, green and blue
// phosphor stripes; the two other channels of each column are scaled by
// MASK_DIM.
#pragma parameter MASK_DIM "Mask dimming" 0.25 0.0 1.0
#include "common_vertex.inc"
#if defined(FRAGMENT)
in vec2 uv;
out vec4 color;
uniform sampler2D Texture;
uniform float MASK_DIM;
void main() {
  int stripe = int(mod(gl_FragCoord.x, 3.0));
  vec3 mask = vec3(MASK_DIM);
  mask[stripe] = 1.0;
  color = vec4(texture(Texture, uv).rgb * mask, 1.0);
}
#endif
