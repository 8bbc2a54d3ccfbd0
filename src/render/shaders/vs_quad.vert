layout(location = 0) in vec4 rect;
layout(location = 1) in vec4 color;
layout(location = 2) in float radius;
layout(location = 3) in float border_w;
layout(location = 4) in vec4 border_color;

layout(location = 0) flat out vec4 v_color;
layout(location = 1) flat out vec4 v_edges;
layout(location = 2) flat out float v_radius;
layout(location = 3) flat out float v_border_w;
layout(location = 4) flat out vec4 v_border_color;

void main() {
  vec2 p0 = rect.xy;
  vec2 p1 = rect.xy + rect.zw;
  v_color = color;
  v_edges = vec4(p0, p1);
  v_radius = radius;
  v_border_w = border_w;
  v_border_color = border_color;
  // NaN sizes must hide too: compare explicitly instead of trusting !(w > 0).
  bool hidden = isnan(rect.z) || isnan(rect.w) || !(rect.z > 0.0) || !(rect.w > 0.0) || !(color.a > 0.0);
  if (hidden) {
    gl_Position = HIDDEN;
    return;
  }
  // Snap the covering rectangle outward: exactly the pixels the rectangle touches are rasterised.
  vec2 lo = floor(p0);
  vec2 hi = ceil(p1);
  gl_Position = to_clip(lo + (hi - lo) * corner(gl_VertexID));
}
