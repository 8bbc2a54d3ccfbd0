layout(location = 0) out vec2 v_uv;

void main() {
  vec2 c = corner(gl_VertexID);
  v_uv = c;
  gl_Position = vec4(c.x * 2.0 - 1.0, 1.0 - c.y * 2.0, 0.0, 1.0);
}
