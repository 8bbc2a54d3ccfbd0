layout(location = 0) flat in vec4 v_color;
layout(location = 1) in vec2 v_ts;
layout(location = 2) flat in vec2 v_len_width;

layout(location = 0) out vec4 out_color;

void main() {
  float len = v_len_width.x, w = v_len_width.y;
  // A one-pixel box filter along and across; butt caps at both ends.
  float cov = overlap(v_ts.x - 0.5, v_ts.x + 0.5, 0.0, len) * overlap(v_ts.y - 0.5, v_ts.y + 0.5, -w / 2.0, w / 2.0);
  out_color = shade(v_color, cov);
}
