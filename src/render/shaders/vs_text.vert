layout(std430, binding = 6) readonly buffer Slots { uvec4 slots[]; };

layout(location = 0) flat out vec4 v_color;
layout(location = 1) out vec2 v_uv;

void main() {
  int s = gl_VertexID / 6;
  gl_Position = HIDDEN;
  v_color = vec4(0.0);
  v_uv = vec2(0.0);
  uvec4 slot = slots[s];
  uint gi = slot.x;
  uint r = slot.y;
  if (gi == 0u || r >= panel.text_count) return;
  vec2 pos = vec2(uintBitsToFloat(runs[r * 6u]), uintBitsToFloat(runs[r * 6u + 1u]));
  uint color = runs[r * 6u + 2u];
  uint off = runs[r * 6u + 4u];
  uint len_word = runs[r * 6u + 5u];
  uint len = min(len_word & 0xFFFFu, MAX_TEXT_RUN);
  // A slot outside its run's bytes is stale: the run got shorter since it was laid out.
  if (uint(s) < off || uint(s) >= off + len || (color >> 24) == 0u) return;
  uvec4 g0 = glyphs[(gi - 1u) * 2u];
  float w = float(g0.y & 0xFFFFu);
  float h = float(g0.y >> 16);
  if (w == 0.0 || h == 0.0) return;
  uint align = (len_word >> 16) & 0xFFu;
  float factor = align == 1u ? 0.5 : (align == 2u ? 1.0 : 0.0);
  float total = uintBitsToFloat(slots[off].w);
  float x0 = pos.x - total * factor;
  float left = floor(x0 + uintBitsToFloat(slot.z) + 0.5) + uintBitsToFloat(g0.z);
  float top = floor(pos.y + uintBitsToFloat(g0.w) + 0.5);
  vec2 c = corner(gl_VertexID);
  gl_Position = to_clip(vec2(left, top) + c * vec2(w, h));
  v_uv = vec2(float(g0.x & 0xFFFFu), float(g0.x >> 16)) + c * vec2(w, h);
  v_color = unpackUnorm4x8(color);
}
