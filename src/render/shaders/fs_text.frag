layout(binding = 1) uniform sampler2D atlas;

layout(location = 0) flat in vec4 v_color;
layout(location = 1) in vec2 v_uv;
layout(location = 0) out vec4 out_color;

void main() {
  float coverage = texelFetch(atlas, ivec2(floor(v_uv)), 0).r;
  out_color = shade(v_color, coverage);
}
