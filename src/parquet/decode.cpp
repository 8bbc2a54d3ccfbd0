// Encodings of the Parquet format, as the reader decodes them.
//
// RLE/bit-packed hybrid: runs, each a ULEB128 header h. h even: an RLE run of h >> 1
//   copies of one value stored in ceil(bit_width / 8) little-endian bytes. h odd: h >> 1
//   groups of 8 values, bit-packed least significant bit first. An RLE run never goes
//   past the section's values. A bit-packed run may: its last group is padded to eight
//   values, and some writers (DuckDB) pad a run with whole groups, writing their bytes;
//   groups past the values without their bytes are damage.
// BIT_PACKED (deprecated, levels only): values packed most significant bit first.
// DELTA_BINARY_PACKED: header ULEB128 block size (a multiple of 128), ULEB128
//   miniblocks per block (block size / miniblocks a multiple of 32), ULEB128 value
//   count, zig-zag first value; then blocks: zig-zag minimum delta, one bit width byte
//   per miniblock, miniblocks of bit-packed deltas (minus the minimum). Miniblocks
//   after the last value are absent; the last one present is whole.
// BYTE_STREAM_SPLIT: byte k of every value, then byte k + 1 of every value, ...
// Dictionary indices are RLE/bit-packed hybrid values; decoded straight into the
// column, runs of one index fill it with the index's value.
#include "parquet/decode.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace qx::parquet {

uint64_t ByteCursor::uleb() {
  uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (p >= end) {
      ok = false;
      return 0;
    }
    const uint8_t b = *p++;
    v |= uint64_t(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return v;
  }
  ok = false;
  return 0;
}

namespace {

// Unpacks `count` values of `bw` bits, least significant bit first, from `src`, which
// holds at least 8 bytes past the last value's first byte when bw <= 56.
void unpack_lsb_padded(const uint8_t* src, int bw, size_t count, uint64_t* out) {
  const uint64_t mask = bw == 64 ? ~0ull : (1ull << bw) - 1;
  uint64_t bitpos = 0;
  for (size_t i = 0; i < count; ++i, bitpos += uint64_t(bw)) {
    uint64_t w;
    std::memcpy(&w, src + (bitpos >> 3), 8);
    const int off = int(bitpos & 7);
    uint64_t v = w >> off;
    if (off + bw > 64) v |= uint64_t(src[(bitpos >> 3) + 8]) << (64 - off);
    out[i] = v & mask;
  }
}

// The same for any buffer: values whose bytes run to the buffer's end go through a
// padded copy.
void unpack_lsb(const uint8_t* src, int bw, size_t count, uint64_t* out) {
  if (bw == 0) {
    std::fill(out, out + count, 0);
    return;
  }
  const size_t bytes = (count * size_t(bw) + 7) / 8;
  uint8_t pad[8 * 8 + 16] = {};
  if (bytes + 9 <= sizeof pad) {
    std::memcpy(pad, src, bytes);
    unpack_lsb_padded(pad, bw, count, out);
    return;
  }
  // long runs: values whose 9-byte window stays inside the bytes read directly
  size_t direct = 0;
  while (direct < count && (direct * size_t(bw)) / 8 + 9 <= bytes) ++direct;
  unpack_lsb_padded(src, bw, direct, out);
  std::vector<uint8_t> tail(bytes - (direct * size_t(bw)) / 8 + 16, 0);
  const size_t from = (direct * size_t(bw)) / 8;
  std::memcpy(tail.data(), src + from, bytes - from);
  const uint64_t off = direct * uint64_t(bw) - from * 8;
  for (size_t i = direct; i < count; ++i) {
    const uint64_t bitpos = off + (i - direct) * uint64_t(bw);
    uint64_t w;
    std::memcpy(&w, tail.data() + (bitpos >> 3), 8);
    const int o = int(bitpos & 7);
    uint64_t v = w >> o;
    if (o + bw > 64) v |= uint64_t(tail[(bitpos >> 3) + 8]) << (64 - o);
    out[i] = v & (bw == 64 ? ~0ull : (1ull << bw) - 1);
  }
}

}  // namespace

namespace {

// Walks the runs of an RLE/bit-packed hybrid section of `n` values. An RLE run of
// `count` copies of v from entry `at` goes to sink.run(v, at, count), and so does a
// bit-packed run of width 0 (its values are all 0 and take no bytes); other bit-packed
// values go to sink.room(at, count), a place for them of the sink's element type,
// then to sink.packed(at, count). Whether the bytes are accepted does not depend on
// the sink.
template <typename Sink>
bool walk_rle_hybrid(ByteCursor& c, int bit_width, size_t n, Sink& sink) {
  if (bit_width < 0 || bit_width > 32) return false;
  const size_t value_bytes = size_t(bit_width + 7) / 8;
  size_t got = 0;
  uint64_t tmp[8];
  while (got < n) {
    const uint64_t h = c.uleb();
    if (!c.ok) return false;
    if ((h & 1) == 0) {
      const uint64_t run = h >> 1;
      if (run == 0) return false;
      if (c.left() < value_bytes) return false;
      uint32_t v = 0;
      for (size_t k = 0; k < value_bytes; ++k) v |= uint32_t(c.p[k]) << (8 * k);
      c.p += value_bytes;
      if (bit_width < 32 && (v >> bit_width) != 0) return false;
      // a run past the section's values is damage, not values to cut off: read as
      // cut, a broken header would turn a page's levels into nulls
      if (run > n - got) return false;
      sink.run(v, got, size_t(run));
      got += size_t(run);
    } else {
      const uint64_t groups = h >> 1;
      if (groups == 0) return false;
      const uint64_t need_groups = std::min<uint64_t>(groups, (n - got + 7) / 8);
      // groups past the values are padding only where their bytes are there
      if (groups > need_groups && (bit_width == 0 || groups > c.left() / size_t(bit_width))) return false;
      // a run's last group may be cut short where the bytes end (v2 page levels)
      const uint64_t need_bytes = (std::min<uint64_t>(need_groups * 8, n - got) * uint64_t(bit_width) + 7) / 8;
      if (need_bytes > c.left()) return false;
      const uint64_t bytes = groups * uint64_t(bit_width);
      const uint64_t avail = std::min<uint64_t>(bytes, c.left());
      const uint8_t* src = c.p;
      const size_t want = size_t(std::min<uint64_t>(need_groups * 8, n - got));
      if (bit_width == 0) {
        sink.run(0, got, want);
        got += want;
        continue;
      }
      auto* out = sink.room(got, want);
      using Out = std::remove_pointer_t<decltype(out)>;
      // values whose 8-byte window lies inside the bytes are read in place, in whole
      // groups; the groups after them go through a padded copy
      size_t fast = 0;
      if (c.left() >= 8) fast = std::min<size_t>(want, size_t((uint64_t(c.left()) - 8) * 8 / uint64_t(bit_width)));
      if (fast < want) fast = fast / 8 * 8;
      if (fast > 0) {
        const uint64_t mask = (uint64_t(1) << bit_width) - 1;
        uint64_t bitpos = 0;
        for (size_t k = 0; k < fast; ++k, bitpos += uint64_t(bit_width)) {
          uint64_t w;
          std::memcpy(&w, src + (bitpos >> 3), 8);
          out[k] = Out((w >> (bitpos & 7)) & mask);
        }
      }
      for (uint64_t gi = fast / 8; fast < want && gi < need_groups; ++gi) {
        const uint64_t at = gi * uint64_t(bit_width);
        uint8_t group[40] = {};
        if (at < avail) std::memcpy(group, src + at, size_t(std::min<uint64_t>(avail - at, uint64_t(bit_width))));
        unpack_lsb(group, bit_width, 8, tmp);
        const size_t done = size_t(gi) * 8, take = std::min<size_t>(8, want - done);
        for (size_t k = 0; k < take; ++k) out[done + k] = Out(tmp[k]);
      }
      sink.packed(got, want);
      got += want;
      c.p += avail;
    }
  }
  return true;
}

struct IndexSink {
  uint32_t* out;
  void run(uint32_t v, size_t at, size_t count) { std::fill(out + at, out + at + count, v); }
  uint32_t* room(size_t at, size_t) { return out + at; }
  void packed(size_t, size_t) {}
};

// Room for entries [at, at + count) of `n` appended to `out` from `base`, made as
// they are decoded: a vector reserved for what the section's bytes hold at most when
// its values are bit-packed (runs hold more, and grow it further as they come).
template <typename T>
struct GrowingRoom {
  PodVector<T>& out;
  size_t base;
  GrowingRoom(PodVector<T>& o, size_t n, size_t bytes, int bit_width) : out(o), base(o.size()) {
    const size_t held = bytes / size_t(std::max(bit_width, 1)) * 8 + 8;
    const size_t want = base + std::min(n, held);
    if (out.capacity() < want) out.reserve(std::max(want, 2 * out.capacity()));
  }
  T* at(size_t at, size_t count) {
    if (out.size() < base + at + count) out.resize(base + at + count);
    return out.data() + base + at;
  }
};

// Dictionary values straight into the column: runs fill, packed indices are
// unpacked into `scratch` and copied; an index past the dictionary writes nothing
// and is reported once the whole section has been walked.
template <typename T>
struct DictionarySink {
  const T* dict;
  size_t size;
  GrowingRoom<T> out;
  PodVector<uint32_t>& scratch;
  bool out_of_range = false;
  void run(uint32_t v, size_t at, size_t count) {
    if (v >= size) {
      out_of_range = true;
      return;
    }
    std::fill_n(out.at(at, count), count, dict[v]);
  }
  uint32_t* room(size_t, size_t count) {
    if (scratch.size() < count) scratch.resize(count);
    return scratch.data();
  }
  void packed(size_t at, size_t count) {
    uint32_t top = 0;
    for (size_t k = 0; k < count; ++k) top = std::max(top, scratch[k]);
    if (top >= size) {
      out_of_range = true;
      return;
    }
    T* o = out.at(at, count);
    for (size_t k = 0; k < count; ++k) o[k] = dict[scratch[k]];
  }
};

template <typename T>
struct GrowingSink {
  GrowingRoom<T> out;
  T* room(size_t at, size_t count) { return out.at(at, count); }
  void run(uint32_t v, size_t at, size_t count) { std::fill_n(room(at, count), count, T(v)); }
  void packed(size_t, size_t) {}
};

}  // namespace

bool decode_rle_hybrid(ByteCursor& c, int bit_width, size_t n, uint32_t* out) {
  IndexSink sink{out};
  return walk_rle_hybrid(c, bit_width, n, sink);
}

bool decode_rle_hybrid(ByteCursor& c, int bit_width, size_t n, PodVector<uint32_t>& out) {
  out.clear();
  GrowingSink<uint32_t> sink{{out, n, c.left(), bit_width}};
  return walk_rle_hybrid(c, bit_width, n, sink);
}

bool decode_levels(ByteCursor& c, int bit_width, size_t n, PodVector<uint8_t>& out) {
  if (bit_width > 8) return false;
  GrowingSink<uint8_t> sink{{out, n, c.left(), bit_width}};
  if (walk_rle_hybrid(c, bit_width, n, sink)) return true;
  out.resize(sink.out.base);
  return false;
}

template <typename T>
DictionaryDecode decode_dictionary_indices(ByteCursor& c, int bit_width, size_t n, const T* dict, size_t dict_size,
                                           PodVector<T>& out, PodVector<uint32_t>& scratch) {
  DictionarySink<T> sink{dict, dict_size, {out, n, c.left(), bit_width}, scratch};
  DictionaryDecode d = DictionaryDecode::Ok;
  if (!walk_rle_hybrid(c, bit_width, n, sink))
    d = DictionaryDecode::Damaged;
  else if (sink.out_of_range)
    d = DictionaryDecode::OutOfRange;
  // indices past the dictionary leave their entries unwritten: the column is cut back
  if (d != DictionaryDecode::Ok) out.resize(sink.out.base);
  return d;
}

template DictionaryDecode decode_dictionary_indices(ByteCursor&, int, size_t, const int32_t*, size_t,
                                                    PodVector<int32_t>&, PodVector<uint32_t>&);
template DictionaryDecode decode_dictionary_indices(ByteCursor&, int, size_t, const int64_t*, size_t,
                                                    PodVector<int64_t>&, PodVector<uint32_t>&);
template DictionaryDecode decode_dictionary_indices(ByteCursor&, int, size_t, const double*, size_t, PodVector<double>&,
                                                    PodVector<uint32_t>&);
template DictionaryDecode decode_dictionary_indices(ByteCursor&, int, size_t, const std::string_view*, size_t,
                                                    PodVector<std::string_view>&, PodVector<uint32_t>&);

namespace {

template <typename T>
bool bit_packed_levels(ByteCursor& c, int bit_width, size_t n, T* out) {
  if (bit_width < 0 || bit_width > int(8 * sizeof(T))) return false;
  const uint64_t bytes = (uint64_t(n) * uint64_t(bit_width) + 7) / 8;
  if (bytes > c.left()) return false;
  uint64_t bitpos = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t v = 0;
    for (int b = 0; b < bit_width; ++b, ++bitpos) {
      const uint8_t byte = c.p[bitpos >> 3];
      v = (v << 1) | ((byte >> (7 - (bitpos & 7))) & 1u);
    }
    out[i] = T(v);
  }
  c.p += bytes;
  return true;
}

}  // namespace

bool decode_bit_packed_levels(ByteCursor& c, int bit_width, size_t n, uint32_t* out) {
  return bit_packed_levels(c, bit_width, n, out);
}

bool decode_bit_packed_levels(ByteCursor& c, int bit_width, size_t n, uint8_t* out) {
  return bit_packed_levels(c, bit_width, n, out);
}

namespace {

// DELTA_BINARY_PACKED's `n` values; room(at, count) gives the place of `count` values
// from entry `at`, asked for only as they are decoded.
template <typename Room>
bool walk_delta_binary(ByteCursor& c, size_t n, uint64_t* total_out, Room&& room) {
  const uint64_t block = c.uleb();
  const uint64_t miniblocks = c.uleb();
  const uint64_t total = c.uleb();
  const auto first = uint64_t(c.zigzag());
  if (!c.ok || block == 0 || block % 128 != 0 || miniblocks == 0 || block % miniblocks != 0 || block > (1u << 20))
    return false;
  const uint64_t per_mini = block / miniblocks;
  if (per_mini % 32 != 0) return false;
  if (total_out) *total_out = total;
  if (n > total) return false;
  if (total == 0) return true;
  if (n > 0) *room(0, 1) = int64_t(first);
  uint64_t last = first;
  size_t got = 1;
  // values still to come after the first, of the header's count
  uint64_t remaining = total - 1;
  std::vector<uint64_t> deltas(static_cast<size_t>(per_mini));
  std::vector<uint8_t> widths(static_cast<size_t>(miniblocks));
  while (remaining > 0) {
    const auto min_delta = uint64_t(c.zigzag());
    if (!c.ok || c.left() < miniblocks) return false;
    std::memcpy(widths.data(), c.p, size_t(miniblocks));
    c.p += miniblocks;
    for (uint64_t m = 0; m < miniblocks && remaining > 0; ++m) {
      const int bw = widths[size_t(m)];
      if (bw > 64) return false;
      const uint64_t bytes = per_mini * uint64_t(bw) / 8;
      if (bytes > c.left()) return false;
      const uint64_t take = std::min(per_mini, remaining);
      if (got < n) {
        if (bw == 0) {
          std::fill(deltas.begin(), deltas.end(), 0);
        } else {
          unpack_lsb(c.p, bw, size_t(take), deltas.data());
        }
        const size_t keep = size_t(std::min<uint64_t>(take, n - got));
        int64_t* out = room(got, keep);
        for (size_t k = 0; k < keep; ++k) {
          last = last + min_delta + deltas[k];
          out[k] = int64_t(last);
        }
        got += keep;
      }
      c.p += bytes;
      remaining -= take;
    }
  }
  return got >= n;
}

}  // namespace

bool decode_delta_binary(ByteCursor& c, size_t n, int64_t* out, uint64_t* total_out) {
  return walk_delta_binary(c, n, total_out, [out](size_t at, size_t) { return out + at; });
}

bool decode_delta_binary(ByteCursor& c, size_t n, std::vector<int64_t>& out, uint64_t* total_out) {
  // A page's count is a claim: room is taken for what its bytes hold so far (a
  // miniblock of width 0 holds its values in no bytes, so nothing smaller is sure).
  const size_t base = out.size();
  out.reserve(base + std::min(n, c.left() * 8));
  return walk_delta_binary(c, n, total_out, [&](size_t at, size_t count) {
    if (out.size() < base + at + count) out.resize(base + at + count);
    return out.data() + base + at;
  });
}

bool decode_byte_stream_split(ByteCursor& c, size_t width, size_t n, uint8_t* out) {
  // The region is exactly the values' streams: more bytes than width x count is damage.
  if (n != 0 && width > c.left() / n) return false;
  if (width * n != c.left()) return false;
  const uint8_t* src = c.p;
  for (size_t k = 0; k < width; ++k)
    for (size_t i = 0; i < n; ++i) out[i * width + k] = src[k * n + i];
  c.p += width * n;
  return true;
}

}  // namespace qx::parquet
