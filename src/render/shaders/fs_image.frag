layout(std140, binding = 3) uniform ImageU {
  vec4 rect;
  vec4 tex;  // rows, slots, pw, ph
  vec4 p0;   // lo, hi, opacity, smooth
  vec4 p1;   // fade, light, log, gamma
  vec4 stops[8];
} iu;
layout(binding = 5) uniform sampler2D field;
layout(std430, binding = 7) readonly buffer Maps { float maps[]; };

layout(location = 0) out vec4 out_color;

const float LOG2_10 = 3.3219281;

float usd_at(float sx, float ry) {
  float v = textureLod(field, vec2((ry + 0.5) / iu.tex.x, (sx + 0.5) / iu.tex.y), 0.0).r;
  return v <= 0.0001 ? 0.0 : exp2(v * 12.0 * LOG2_10);
}

float crossed(int si, float ry) {
  int base = int(2.0 * iu.tex.z + 2.0 * iu.tex.w) + 4 * si;
  float spot = maps[base];
  float low = maps[base + 1];
  float high = maps[base + 2];
  bool hit = (ry < spot && ry >= low) || (ry >= spot && ry <= high);
  return hit ? iu.p1.x : 1.0;
}

vec4 ramp(float t) {
  float x = clamp(t, 0.0, 1.0) * 7.0;
  int i = min(int(floor(x)), 6);
  float f = x - float(i);
  return iu.stops[i] + (iu.stops[i + 1] - iu.stops[i]) * f;
}

void main() {
  vec2 p = gl_FragCoord.xy;
  int pw = int(iu.tex.z);
  int ph = int(iu.tex.w);
  int ix = int(floor(p.x - iu.rect.x));
  int iy = int(floor(p.y - iu.rect.y));
  if (ix < 0 || iy < 0 || ix >= pw || iy >= ph) discard;
  float sx = maps[ix];
  float spanx = maps[pw + ix];
  float ry = maps[2 * pw + iy];
  float spany = maps[2 * pw + ph + iy];
  if (sx < 0.0 || ry < 0.0) discard;
  float slots = iu.tex.y;
  int s0 = int(clamp(floor(sx), 0.0, slots - 1.0));
  int s1 = min(s0 + 1, int(slots) - 1);
  float fs = sx - float(s0);
  float sxs = sx;
  float rys = ry;
  bool smooth_on = iu.p0.w >= 0.5;
  if (!smooth_on) {
    sxs = clamp(floor(sx + 0.5), 0.0, slots - 1.0);
    rys = floor(ry + 0.5);
  }
  float c0 = crossed(s0, ry);
  float fade = c0 + (crossed(s1, ry) - c0) * fs;
  float usd = 0.0;
  if (smooth_on) {
    int nx = int(clamp(ceil(spanx), 1.0, 4.0));
    int ny = int(clamp(ceil(spany), 1.0, 3.0));
    for (int i = 0; i < nx; ++i) {
      for (int j = 0; j < ny; ++j) {
        float ox = ((float(i) + 0.5) / float(nx) - 0.5) * spanx;
        float oy = ((float(j) + 0.5) / float(ny) - 0.5) * spany;
        // A 1-2-1 filter across rows in dollars keeps a wall on its own row.
        usd += (usd_at(sxs + ox, rys + oy - 1.0) + 2.0 * usd_at(sxs + ox, rys + oy) + usd_at(sxs + ox, rys + oy + 1.0)) / 4.0;
      }
    }
    usd /= float(nx * ny);
  } else {
    usd = usd_at(sxs, rys);
  }
  usd *= fade;
  if (usd <= 1.0) discard;
  float t;
  if (iu.p1.z > 0.5) {
    t = (log2(usd) / (12.0 * LOG2_10) - iu.p0.x) / max(iu.p0.y - iu.p0.x, 0.0001);
  } else {
    float lo = exp2(iu.p0.x * 12.0 * LOG2_10);
    float hi = exp2(iu.p0.y * 12.0 * LOG2_10);
    t = (usd - lo) / max(hi - lo, 1.0);
  }
  if (t <= 0.0) discard;
  t = pow(min(t, 1.0), max(iu.p1.w, 0.05));
  vec4 c = ramp(t);
  vec3 rgb = c.rgb;
#if LINEAR_OUT
  rgb = srgb_to_linear(rgb);
#endif
  out_color = vec4(rgb, c.a * iu.p0.z);
}
