layout(location = 0) flat in vec4 v_color;
layout(location = 1) flat in vec4 v_edges;
layout(location = 2) flat in float v_radius;
layout(location = 3) flat in float v_border_w;
layout(location = 4) flat in vec4 v_border_color;

layout(location = 0) out vec4 out_color;

void main() {
  vec2 p = gl_FragCoord.xy;
  float x0 = v_edges.x, y0 = v_edges.y, x1 = v_edges.z, y1 = v_edges.w;
  float cov = overlap(p.x - 0.5, p.x + 0.5, x0, x1) * overlap(p.y - 0.5, p.y + 0.5, y0, y1);
  vec4 col = v_color;
  bool has_border = v_border_w > 0.0 && v_border_color.a > 0.0;
  if (v_radius > 0.0 || has_border) {
    vec2 half_size = vec2(x1 - x0, y1 - y0) / 2.0;
    vec2 centre = vec2(x0, y0) + half_size;
    float r = min(v_radius, min(half_size.x, half_size.y));
    vec2 q = abs(p - centre) - half_size + vec2(r);
    float d = length(max(q, vec2(0.0))) + min(max(q.x, q.y), 0.0) - r;
    if (v_radius > 0.0) cov = min(cov, clamp(0.5 - d, 0.0, 1.0));
    if (has_border) {
      float t = clamp(d + v_border_w + 0.5, 0.0, 1.0);
      col = col + (v_border_color - col) * t;
    }
  }
  out_color = shade(col, cov);
}
