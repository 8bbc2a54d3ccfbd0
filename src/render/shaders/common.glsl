// Shared declarations of the panel shaders. The loader puts "#version 450 core"
// and "#define LINEAR_OUT 0|1" in front of this text.
#ifndef LINEAR_OUT
#define LINEAR_OUT 0
#endif

layout(std140, binding = 1) uniform Panel {
  vec2 size;
  uint text_count;
  uint _pad;
} panel;

const vec4 HIDDEN = vec4(-4.0, -4.0, 0.0, 1.0);

// Two triangles (0,0) (1,0) (0,1) and (1,0) (1,1) (0,1) from the vertex index.
vec2 corner(int index) {
  int k = index % 6;
  float x = (k == 1 || k == 3 || k == 4) ? 1.0 : 0.0;
  float y = (k == 2 || k == 4 || k == 5) ? 1.0 : 0.0;
  return vec2(x, y);
}

// Panel pixels (origin top-left, y down) to clip space; the pass draws with an upper-left origin.
vec4 to_clip(vec2 p) { return vec4(p.x / panel.size.x * 2.0 - 1.0, 1.0 - p.y / panel.size.y * 2.0, 0.0, 1.0); }

vec3 srgb_to_linear(vec3 c) {
  vec3 lo = c / 12.92;
  vec3 hi = pow((c + 0.055) / 1.055, vec3(2.4));
  return mix(hi, lo, lessThanEqual(c, vec3(0.04045)));
}

vec4 shade(vec4 color, float coverage) {
  vec3 rgb = color.rgb;
#if LINEAR_OUT
  rgb = srgb_to_linear(rgb);
#endif
  return vec4(rgb, color.a * coverage);
}

float overlap(float a0, float a1, float b0, float b1) { return clamp(min(a1, b1) - max(a0, b0), 0.0, 1.0); }

// Glyph tables (shared by every panel) and the panel's text buffers.
layout(std140, binding = 0) uniform Globals {
  vec2 atlas_size;
  uint style_count;
  uint ext_mask;
} globals;
layout(std430, binding = 0) readonly buffer Styles { uvec4 styles[]; };  // size bits, font, 0, 0
layout(std430, binding = 1) readonly buffer Glyphs { uvec4 glyphs[]; };  // two vectors per glyph
layout(std430, binding = 2) readonly buffer Ascii { uint ascii[]; };
layout(std430, binding = 3) readonly buffer Ext { uvec2 ext[]; };
layout(std430, binding = 4) readonly buffer TextBytes { uint text_bytes[]; };
layout(std430, binding = 5) readonly buffer Runs { uint runs[]; };  // six words per run

const uint MAX_TEXT_RUN = 1024u;
