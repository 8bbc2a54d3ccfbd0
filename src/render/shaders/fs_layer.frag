layout(std140, binding = 2) uniform HeatU {
  vec4 panel_size;
  vec4 plot;
  vec4 bg;
  vec4 params;  // lo, hi, gamma, smoothing
  vec4 extra;   // dim, opacity, size floor, fade
  uvec4 kinds;  // scale, value_last, bichrome, ring width
  uvec4 sizes;  // xmap length, ymap length
  vec4 deep;    // on, brightness, thickness, glow
  vec4 deepa;   // vmin, vmax, row_px, ref_y
  ivec4 deepi;  // ref_row, light
} u;
layout(binding = 2) uniform usampler2D heat_tex;
layout(binding = 3) uniform sampler2D lut_bid;
layout(binding = 4) uniform sampler2D lut_ask;
layout(std430, binding = 7) readonly buffer XMap { ivec2 xmap[]; };
layout(std430, binding = 8) readonly buffer YMap { ivec2 ymap[]; };
layout(std430, binding = 9) readonly buffer ColMeta { uvec4 colmeta[]; };

layout(location = 0) out vec4 out_color;

uvec2 cell_q(int c, int r) {
  uint t = uint(c) & 4095u;
  uvec4 m = colmeta[t];
  if (m.z == 0u || m.x != uint(c)) return uvec2(0u);
  int w = int(u.kinds.w);
  int half_w = w / 2;
  int rel = r - int(m.y);
  if (rel < -half_w || rel >= w - half_w) return uvec2(0u);
  uvec4 tx = texelFetch(heat_tex, ivec2(int(uint(r) & uint(w - 1)), int(t)), 0);
  return u.kinds.y == 0u ? tx.xy : tx.zw;
}

uvec2 row_q(ivec2 xr, int r) {
  uvec2 q = uvec2(0u);
  for (int c = xr.x; c <= min(xr.y, xr.x + 3); ++c) q = max(q, cell_q(c, r));
  return q;
}

float decode_q(uint q) { return q == 0u ? 0.0 : exp2(float(q) / 2048.0) - 1.0; }

float f_of(uint scale, float v) {
  if (scale == 1u) return sqrt(max(v, 0.0));
  if (scale == 2u) return log(max(v, 0.0) + 1.0);
  return v;
}

vec2 intensity(int ix, int iy) {
  if (ix < 0 || iy < 0 || uint(ix) >= u.sizes.x || uint(iy) >= u.sizes.y) return vec2(0.0);
  ivec2 xr = xmap[ix];
  ivec2 yr = ymap[iy];
  if (xr.y < xr.x || yr.y < yr.x) return vec2(0.0);
  uvec2 q = uvec2(0u);
  for (int r = yr.x; r <= min(yr.y, yr.x + 7); ++r) q = max(q, row_q(xr, r));
  float flo = f_of(u.kinds.x, u.params.x);
  float fhi = f_of(u.kinds.x, u.params.y);
  float span = max(fhi - flo, 1e-6);
  vec2 t = vec2(0.0);
  for (int s = 0; s < 2; ++s) {
    float v = decode_q(q[s]);
    if (v > 0.0) {
      float x = clamp((f_of(u.kinds.x, v) - flo) / span, 0.0, 1.0);
      if (u.params.z > 0.0 && u.params.z != 1.0) x = pow(x, u.params.z);
      if (u.extra.z > 0.0 && v < u.extra.z) x = x * u.extra.w;
      t[s] = x;
    }
  }
  return t;
}

void main() {
  vec3 rgb = u.bg.rgb;
  vec2 p = gl_FragCoord.xy;
  float lx = p.x - u.plot.x;
  float ly = p.y - u.plot.y;
  if (lx >= 0.0 && lx < u.plot.z && ly >= 0.0 && ly < u.plot.w) {
    int ix = int(floor(lx));
    int iy = int(floor(ly));
    vec2 t0 = intensity(ix, iy);
    vec2 t = t0;
    float sm = u.params.w;
    if (sm > 0.0 && uint(iy + 1) < u.sizes.y) {
      vec2 tu = iy == 0 ? vec2(0.0) : intensity(ix, iy - 1);
      vec2 td = intensity(ix, iy + 1);
      vec2 blur = 0.25 * tu + 0.5 * t + 0.25 * td;
      t = max(t, t + (blur - t) * sm);
    }
    bool ask_wins = u.kinds.z != 0u && t.y > t.x;
    float tv = ask_wins ? t.y : max(t.x, t.y);
    if (tv > 0.0) {
      int idx = int(roundEven(tv * 255.0));
      vec4 c = ask_wins ? texelFetch(lut_ask, ivec2(idx, 0), 0) : texelFetch(lut_bid, ivec2(idx, 0), 0);
      // A pixel lit only by the soft edge takes colour only from palettes that fade out.
      if (max(t0.x, t0.y) > 0.0 || c.a < 0.98) {
        float a = clamp(u.extra.y * c.a, 0.0, 1.0);
        vec3 dimmed = c.rgb + (u.bg.rgb - c.rgb) * clamp(u.extra.x, 0.0, 1.0);
        rgb = rgb + (dimmed - rgb) * a;
      }
    }
  }
#if LINEAR_OUT
  rgb = srgb_to_linear(rgb);
#endif
  out_color = vec4(rgb, 1.0);
}
