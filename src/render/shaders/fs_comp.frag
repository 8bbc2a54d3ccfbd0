layout(binding = 0) uniform sampler2D panel_tex;

layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

// Nearest texel, unchanged: a rectangle equal to the texture size copies it pixel for pixel.
void main() {
  ivec2 dim = textureSize(panel_tex, 0);
  ivec2 t = clamp(ivec2(floor(v_uv * vec2(dim))), ivec2(0), dim - 1);
  out_color = texelFetch(panel_tex, t, 0);
}
