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

float deep_norm(float v, float vmin, float vmax) {
  if (v <= vmin || vmax <= vmin) return 0.0;
  float a = sqrt(max(vmin, 0.0));
  float b = sqrt(vmax);
  return clamp((sqrt(v) - a) / max(b - a, 1e-6), 0.0, 1.0);
}

float deep_band_px(float t, float row_px, float thick) {
  float s = clamp(row_px / 8.0, 0.85, 1.5) * clamp(thick, 0.25, 3.0);
  return (4.0 + 10.0 * clamp(t, 0.0, 1.0)) * s;
}

vec4 lut_at(int side, float t) {
  int idx = int(roundEven(clamp(t, 0.0, 1.0) * 255.0));
  return (side == 1 && u.kinds.z != 0u) ? texelFetch(lut_ask, ivec2(idx, 0), 0) : texelFetch(lut_bid, ivec2(idx, 0), 0);
}

// Every resting order above the cut as a shaded band with a shadow and a glow.
vec3 deep_pixel(int ix, int iy, vec3 bg) {
  if (uint(ix) >= u.sizes.x) return bg;
  ivec2 xr = xmap[ix];
  if (xr.y < xr.x) return bg;
  float bright = u.deep.y;
  float thick = u.deep.z;
  bool light = u.deepi.y != 0;
  float glow_k = light ? 0.0 : u.deep.w;
  float vmin = u.deepa.x;
  float vmax = u.deepa.y;
  float rowpx = max(u.deepa.z, 0.25);
  float y = float(iy) + 0.5;
  float reach = 0.5 * deep_band_px(1.0, rowpx, thick) + 3.0 + 12.0 * glow_k + 1.0;
  int kk = min(int(ceil(reach / rowpx)), 9);
  int rc = u.deepi.x + int(roundEven((u.deepa.w - y) / rowpx));
  bool band = false;
  float b_tt = -1.0, b_hh = 0.0, b_d = 0.0, b_fade = 1.0;
  int b_side = 0;
  float glow_a = 0.0, glow_tt = 0.0;
  int glow_side = 0;
  float shadow = 0.0;
  for (int rr = rc - kk; rr <= rc + kk; ++rr) {
    uvec2 q = row_q(xr, rr);
    for (int side = 0; side < 2; ++side) {
      float v = decode_q(q[side]);
      if (v <= 0.0) continue;
      float tt;
      float hh;
      float ff;
      if (v >= vmin) {
        tt = deep_norm(v, vmin, vmax);
        hh = deep_band_px(tt, rowpx, thick);
        ff = 1.0;
      } else if (u.extra.w > 0.0 && v >= u.params.x) {
        tt = 0.0;
        hh = 0.6 * deep_band_px(0.0, rowpx, thick);
        ff = u.extra.w;
      } else {
        continue;
      }
      float yc = u.deepa.w - float(rr - u.deepi.x) * rowpx;
      float d = y - yc;
      float e = abs(d) - hh / 2.0;
      if (e < 0.5) {
        if (!band || tt > b_tt) {
          band = true;
          b_tt = tt;
          b_hh = hh;
          b_d = d;
          b_side = side;
          b_fade = ff;
        }
      } else {
        float w = (0.3 + 0.7 * tt) * ff;
        float gr = (3.0 + 12.0 * tt) * glow_k;
        if (gr > 0.0 && e < gr) {
          float ga = (1.0 - e / gr) * (1.0 - e / gr) * w * glow_k * 0.55;
          if (ga > glow_a) {
            glow_a = ga;
            glow_tt = tt;
            glow_side = side;
          }
        }
        if (d > 0.0 && e < 5.0) shadow = max(shadow, (1.0 - e / 5.0) * 0.6 * (0.4 + 0.6 * tt) * ff);
      }
    }
  }
  vec3 rgb = bg;
  float b = clamp(bright, 0.0, 2.5);
  float inten = clamp(0.35 + 0.65 * b, 0.0, 1.8);
  if (shadow > 0.0) {
    float amount = light ? shadow * 0.45 : shadow;
    vec3 target = light ? bg * 0.55 : vec3(0.0);
    rgb = rgb + (target - rgb) * clamp(amount, 0.0, 1.0);
  }
  if (glow_a > 0.0) rgb += lut_at(glow_side, 0.55 + 0.45 * glow_tt).rgb * clamp(glow_a * b, 0.0, 1.0);
  if (band) {
    vec3 c = lut_at(b_side, 0.40 + 0.60 * b_tt).rgb;
    float cov = clamp(b_hh / 2.0 - abs(b_d) + 0.5, 0.0, 1.0);
    float pos = clamp((b_d + b_hh / 2.0) / max(b_hh, 1.0), 0.0, 1.0);
    if (light) {
      float edge = 1.0 - smoothstep(0.0, 0.3, min(pos, 1.0 - pos));
      c = c + (c * 0.5 - c) * clamp(edge * 0.75 * b, 0.0, 1.0);
      c = (bg + (c - bg) * clamp(inten, 0.0, 1.0)) * (1.0 - 0.25 * max(inten - 1.0, 0.0));
    } else {
      float lit = min((1.0 - smoothstep(0.0, 0.3, pos)) * 0.55 * b, 0.72);
      float dark = min(smoothstep(0.62, 1.0, pos) * 0.55 * b, 0.75);
      c = c * inten;
      c = c + (vec3(1.0) - c) * clamp(lit, 0.0, 1.0);
      c = c + (vec3(0.0) - c) * clamp(dark, 0.0, 1.0);
    }
    float a_tt = 0.3 + 0.7 * smoothstep(0.0, 0.3, b_tt);
    rgb = rgb + (c - rgb) * clamp(cov * a_tt * b_fade * u.extra.y, 0.0, 1.0);
  }
  return clamp(rgb, 0.0, 1.0);
}

void main() {
  vec3 rgb = u.bg.rgb;
  vec2 p = gl_FragCoord.xy;
  float lx = p.x - u.plot.x;
  float ly = p.y - u.plot.y;
  if (lx >= 0.0 && lx < u.plot.z && ly >= 0.0 && ly < u.plot.w) {
    int ix = int(floor(lx));
    int iy = int(floor(ly));
    if (u.deep.x > 0.5) {
      rgb = deep_pixel(ix, iy, u.bg.rgb);
#if LINEAR_OUT
      rgb = srgb_to_linear(rgb);
#endif
      out_color = vec4(rgb, 1.0);
      return;
    }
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
