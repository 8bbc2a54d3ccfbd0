// Two triangles over the whole clip space.
void main() {
  int k = gl_VertexID % 6;
  float x = (k == 1 || k == 3 || k == 4) ? 1.0 : -1.0;
  float y = (k == 2 || k == 4 || k == 5) ? 1.0 : -1.0;
  gl_Position = vec4(x, y, 0.0, 1.0);
}
