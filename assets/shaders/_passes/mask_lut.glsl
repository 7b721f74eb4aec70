// The softened picture scaled to the window and multiplied by a shadow-mask
// pattern from a lookup texture, tiled one texel per window pixel.
#include "common_vertex.inc"
#if defined(FRAGMENT)
in vec2 uv;
out vec4 color;
uniform sampler2D Texture;
uniform sampler2D MaskLUT;
void main() {
  vec2 tile = vec2(textureSize(MaskLUT, 0));
  vec3 mask = texture(MaskLUT, (floor(gl_FragCoord.xy) + 0.5) / tile).rgb;
  color = vec4(texture(Texture, uv).rgb * mask, 1.0);
}
#endif
