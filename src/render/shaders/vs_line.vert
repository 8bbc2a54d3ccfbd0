layout(location = 0) in vec2 p0;
layout(location = 1) in vec2 p1;
layout(location = 2) in float width;
layout(location = 3) in vec4 color;

layout(location = 0) flat out vec4 v_color;
layout(location = 1) out vec2 v_ts;
layout(location = 2) flat out vec2 v_len_width;

void main() {
  vec2 d = p1 - p0;
  float len = length(d);
  v_color = color;
  v_len_width = vec2(len, width);
  v_ts = vec2(0.0);
  bool hidden = isnan(width) || isnan(len) || !(width > 0.0) || !(color.a > 0.0) || !(len > 0.0);
  if (hidden) {
    gl_Position = HIDDEN;
    return;
  }
  vec2 u = d / len;
  vec2 n = vec2(-u.y, u.x);
  vec2 c = corner(gl_VertexID);
  // One pixel of margin on every side for the coverage ramp.
  float t = -1.0 + (len + 2.0) * c.x;
  float hw = width / 2.0 + 1.0;
  float s = -hw + 2.0 * hw * c.y;
  v_ts = vec2(t, s);
  gl_Position = to_clip(p0 + u * t + n * s);
}
