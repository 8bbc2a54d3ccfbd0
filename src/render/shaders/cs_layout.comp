layout(local_size_x = 64) in;
layout(std430, binding = 6) buffer Slots { uvec4 slots[]; };

uint byte_at(uint i) { return (text_bytes[i >> 2] >> ((i & 3u) * 8u)) & 0xFFu; }

uint ext_hash(uint key) {
  uint x = key * 0x9E3779B1u;
  return x ^ (x >> 15);
}

// UTF-8 decoding, identical to the CPU's: one bad byte becomes U+FFFD.
uvec2 decode(uint off, uint i, uint len) {
  uint b0 = byte_at(off + i);
  if (b0 < 0x80u) return uvec2(b0, 1u);
  if (b0 >= 0xF8u || b0 < 0xC0u) return uvec2(0xFFFDu, 1u);
  uint n;
  uint cp;
  if (b0 >= 0xF0u) {
    n = 4u;
    cp = b0 & 0x07u;
  } else if (b0 >= 0xE0u) {
    n = 3u;
    cp = b0 & 0x0Fu;
  } else {
    n = 2u;
    cp = b0 & 0x1Fu;
  }
  if (i + n > len) return uvec2(0xFFFDu, 1u);
  for (uint k = 1u; k < n; ++k) {
    uint b = byte_at(off + i + k);
    if ((b & 0xC0u) != 0x80u) return uvec2(0xFFFDu, 1u);
    cp = (cp << 6) | (b & 0x3Fu);
  }
  if (cp > 0x10FFFFu) return uvec2(0xFFFDu, 1u);
  return uvec2(cp, n);
}

uint lookup(uint st, uint cp) {
  if (cp < 128u) return ascii[st * 128u + cp];
  uint key = ((st << 21) | cp) + 1u;
  uint s = ext_hash(key) & globals.ext_mask;
  for (uint k = 0u; k <= globals.ext_mask; ++k) {
    uvec2 e = ext[s];
    if (e.x == 0u) return 0u;
    if (e.x == key) return e.y;
    s = (s + 1u) & globals.ext_mask;
  }
  return 0u;
}

void main() {
  uint r = gl_GlobalInvocationID.x;
  if (r >= panel.text_count) return;
  uint color = runs[r * 6u + 2u];
  uint size_bits = runs[r * 6u + 3u];
  uint off = runs[r * 6u + 4u];
  uint len_word = runs[r * 6u + 5u];
  uint len = min(len_word & 0xFFFFu, MAX_TEXT_RUN);
  uint font = len_word >> 24;
  if (len == 0u || off + len > uint(slots.length())) return;
  bool has_style = false;
  uint st = 0u;
  if ((color >> 24) != 0u) {
    for (uint k = 0u; k < globals.style_count; ++k) {
      if (styles[k].x == size_bits && styles[k].y == font) {
        st = k;
        has_style = true;
        break;
      }
    }
  }
  float pen = 0.0;
  uint ci = 0u;
  if (has_style) {
    uint i = 0u;
    while (i < len) {
      uvec2 d = decode(off, i, len);
      uint gi = lookup(st, d.x);
      slots[off + ci] = uvec4(gi, r, floatBitsToUint(pen), 0u);
      if (gi > 0u) pen += uintBitsToFloat(glyphs[(gi - 1u) * 2u + 1u].x);
      i += d.y;
      ci += 1u;
    }
  }
  for (uint k = ci; k < len; ++k) slots[off + k] = uvec4(0u);
  if (ci > 0u) slots[off].w = floatBitsToUint(pen);
}
