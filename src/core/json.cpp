// JSON reader and writer.
//
// Reader: recursive descent over the bytes; every failure stops the parse with one
// static message and the byte offset where it was found. Elements and members are
// read in place at the end of their container's vector: a nested container only
// fills its own element, so the reference stays valid while it is read. A small
// first reservation keeps most containers to one allocation, and one jump to 16
// spares longer ones the doublings in between. Plain runs inside strings are found
// 16 bytes at a time; decimals of at most 2^53 with a power of ten up to 22 convert
// exactly with one multiplication or division, every other float through from_chars.
// The grammar is written once, over a builder: the tree builder fills JsonValue nodes,
// the document builder (core/json_doc.hpp) appends flat nodes and keeps strings as
// views of the text, so both accept, refuse and report exactly alike. The document
// reader also keeps a bit index of the bytes that end a plain string run, built 64
// bytes at a time a chunk ahead of it: a string whose first such byte is its closing
// quote is a view found by a bit search, and any other is read byte by byte as above.
//
// Writer: integral floats below 1e15 keep one decimal ("3.0") so that they read
// back as floats; every other finite float is the shortest text that reads back
// to the same float, in plain notation; NaN and the infinities become null.
#include "core/json.hpp"
#include "core/helpers.hpp"
#include "core/json_doc.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qx::core {

JsonValue JsonValue::null() {
  return JsonValue{};
}
JsonValue JsonValue::boolean(bool v) {
  JsonValue j;
  j.tag = Tag::Bool;
  j.b = v;
  return j;
}
JsonValue JsonValue::integer(int64_t v) {
  JsonValue j;
  j.tag = Tag::Int;
  j.i = v;
  return j;
}
JsonValue JsonValue::floating(double v) {
  JsonValue j;
  j.tag = Tag::Float;
  j.f = v;
  return j;
}
JsonValue JsonValue::string(std::string v) {
  JsonValue j;
  j.tag = Tag::String;
  j.s = std::move(v);
  return j;
}
JsonValue JsonValue::array() {
  JsonValue j;
  j.tag = Tag::Array;
  return j;
}
JsonValue JsonValue::object() {
  JsonValue j;
  j.tag = Tag::Object;
  return j;
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  if (a.tag != b.tag) return false;
  switch (a.tag) {
    case JsonValue::Tag::Null:
      return true;
    case JsonValue::Tag::Bool:
      return a.b == b.b;
    case JsonValue::Tag::Int:
      return a.i == b.i;
    case JsonValue::Tag::Float:
      return a.f == b.f || (std::isnan(a.f) && std::isnan(b.f));
    case JsonValue::Tag::String:
      return a.s == b.s;
    case JsonValue::Tag::Array:
      return a.arr == b.arr;
    case JsonValue::Tag::Object:
      return a.obj == b.obj;
  }
  return false;
}

std::string json_error_text(const JsonError& e) {
  char head[64];
  std::snprintf(head, sizeof head, "JSON error at byte %llu: ", static_cast<unsigned long long>(e.offset));
  return std::string(head) + e.message;
}

namespace {

constexpr bool is_ws(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
constexpr bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

template <class Sink>
void append_utf8(Sink& out, uint32_t cp) {
  char b[4];
  size_t n;
  if (cp < 0x80) {
    b[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    b[0] = static_cast<char>(0xC0 | (cp >> 6));
    b[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    b[0] = static_cast<char>(0xE0 | (cp >> 12));
    b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    b[0] = static_cast<char>(0xF0 | (cp >> 18));
    b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.produce(b, n);
}

// A byte that ends a run of plain string bytes: control, quote or backslash.
struct StopTable {
  bool stop[256] = {};
  constexpr StopTable() {
    for (int c = 0; c < 0x20; ++c) stop[c] = true;
    stop[static_cast<unsigned char>('"')] = true;
    stop[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr StopTable kStop;

// Offset of the first control byte, quote or backslash at or after `i` (`n` when none); `high`
// is raised when a byte of 0x80 or above lies before it, so plain ASCII runs skip the UTF-8 check.
inline size_t scan_plain(const unsigned char* p, size_t n, size_t i, bool& high) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), bslash = _mm_set1_epi8('\\'), ctrl = _mm_set1_epi8(0x1F);
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, bslash)),
                                      _mm_cmpeq_epi8(_mm_min_epu8(v, ctrl), v));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    const unsigned top = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (mask != 0) {
      const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
      high |= (top & ((1u << k) - 1)) != 0;
      return i + k;
    }
    high |= top != 0;
    i += 16;
  }
#endif
  while (i < n && !kStop.stop[p[i]]) {
    high |= p[i] >= 0x80;
    ++i;
  }
  return i;
}

// The stop bytes of a text (quote, backslash, control, 0x80 and above), one bit a byte,
// found 64 bytes at a time a chunk ahead of the reader: the end of a plain string is
// then a bit search in a word or two, not a scan of its bytes. Bits past the text are 0.
class StopIndex {
 public:
  void reset(std::vector<uint64_t>& words, const unsigned char* p, size_t n) {
    words_ = &words;
    p_ = p;
    n_ = n;
    total_ = (n + 63) / 64;
    ready_ = 0;
    if (words.size() < total_) words.resize(total_);
  }

  // Offset of the first stop byte at or after `i`; `n` when there is none.
  [[gnu::always_inline]] size_t next(size_t i) {
    size_t w = i >> 6;
    if (w >= total_) return n_;
    if (w >= ready_) fill(w);
    uint64_t m = (*words_)[w] & (~uint64_t{0} << (i & 63));
    while (m == 0) {
      if (++w >= total_) return n_;
      if (w >= ready_) fill(w);
      m = (*words_)[w];
    }
    return (w << 6) + static_cast<size_t>(__builtin_ctzll(m));
  }

 private:
  static constexpr size_t kChunkWords = 1024;  // 64 KiB of text: still in cache when the reader gets there

  [[gnu::noinline]] void fill(size_t w) {
    const size_t end = std::min(total_, std::max(w + 1, ready_ + kChunkWords));
    uint64_t* out = words_->data();
    for (size_t k = ready_; k < end; ++k) out[k] = word(k);
    ready_ = end;
  }

  uint64_t word(size_t k) const {
    const size_t at = k << 6;
#if defined(__SSE2__)
    if (n_ - at >= 64) {
      // Signed, bytes of 0x80 and above are negative: one comparison finds them and the controls.
      const __m128i quote = _mm_set1_epi8('"'), bslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
      uint64_t m = 0;
      for (int q = 0; q < 4; ++q) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + at + 16 * q));
        const __m128i stop =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, bslash)), _mm_cmplt_epi8(v, space));
        m |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(stop))) << (16 * q);
      }
      return m;
    }
#endif
    uint64_t m = 0;
    const size_t len = std::min<size_t>(64, n_ - at);
    for (size_t b = 0; b < len; ++b)
      if (kStop.stop[p_[at + b]] || p_[at + b] >= 0x80) m |= uint64_t{1} << b;
    return m;
  }

  std::vector<uint64_t>* words_ = nullptr;
  const unsigned char* p_ = nullptr;
  size_t n_ = 0, total_ = 0, ready_ = 0;
};

// Exact powers of ten: a decimal with at most 2^53 as its digits and such a power as its scale
// converts with one correctly rounded multiplication or division.
constexpr double kExactPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Where the tree reader puts what it reads: the nodes of a JsonValue tree, whose
// storage an earlier tree may lend (`reuse`).
struct TreeStr {
  std::string& s;
  void append(const char* p, size_t n) { s.append(p, n); }
  void produce(const char* p, size_t n) { s.append(p, n); }
  void push(char c) { s += c; }
  void done() {}
};

struct TreeBuilder {
  using Node = JsonValue*;
  struct List {
    JsonValue* v;
    size_t used = 0;  // elements or members read so far; those of an earlier tree are reused
  };
  static constexpr bool kIndexed = false;
  bool reuse = false;

  void before(Node out) {
    if (!reuse) return;
    // A node of an earlier tree: every field as a new node has it, the storage kept.
    out->b = false;
    out->i = 0;
    out->f = 0.0;
    out->s.clear();
  }
  void after(Node out) {
    if (!reuse) return;
    if (out->tag != JsonValue::Tag::Array) out->arr.clear();
    if (out->tag != JsonValue::Tag::Object) out->obj.clear();
  }
  TreeStr string(Node out) {
    out->tag = JsonValue::Tag::String;
    return TreeStr{out->s};
  }
  void literal(Node out, JsonValue::Tag tag, bool b) {
    out->tag = tag;
    out->b = b;
  }
  void integer(Node out, int64_t v) {
    out->tag = JsonValue::Tag::Int;
    out->i = v;
  }
  void floating(Node out, double f) {
    out->tag = JsonValue::Tag::Float;
    out->f = f;
  }
  List array(Node out) {
    out->tag = JsonValue::Tag::Array;
    return List{out};
  }
  // A small first reservation keeps most containers to one allocation; one that
  // outgrows it is likely a long one: one jump to 16 saves the doublings between.
  void first(List& l) { l.v->arr.reserve(4); }
  Node element(List& l) {
    std::vector<JsonValue>& arr = l.v->arr;
    if (l.used == 4 && arr.capacity() == 4) arr.reserve(16);
    JsonValue& el = l.used < arr.size() ? arr[l.used] : arr.emplace_back();
    ++l.used;
    return &el;
  }
  void end_array(List& l) {
    std::vector<JsonValue>& arr = l.v->arr;
    if (arr.size() > l.used) arr.erase(arr.begin() + static_cast<std::ptrdiff_t>(l.used), arr.end());
  }
  List object(Node out) {
    out->tag = JsonValue::Tag::Object;
    return List{out};
  }
  void first_member(List& l) { l.v->obj.reserve(4); }
  // The member's value node; its key goes to key(l).
  Node member(List& l) {
    std::vector<JsonMember>& obj = l.v->obj;
    if (l.used == 4 && obj.capacity() == 4) obj.reserve(16);
    JsonMember& m = l.used < obj.size() ? obj[l.used] : obj.emplace_back();
    ++l.used;
    m.key.clear();
    return &m.value;
  }
  TreeStr key(List& l) { return TreeStr{l.v->obj[l.used - 1].key}; }
  void keyed(List&) {}
  void element_done(List&) {}
  void end_object(List& l) {
    std::vector<JsonMember>& obj = l.v->obj;
    if (obj.size() > l.used) obj.erase(obj.begin() + static_cast<std::ptrdiff_t>(l.used), obj.end());
  }
};

// Where the document reader puts what it reads: nodes in one array in document
// order, strings as views of the text until an escape makes a copy necessary.
struct DocStr {
  JsonDoc& d;
  uint32_t& off;
  uint32_t& len;
  uint8_t& copied;
  uint8_t flag;
  const char* base;
  const char* start = nullptr;
  size_t run = 0;
  bool started = false, own = false;

  void materialise() {
    off = static_cast<uint32_t>(d.copies.size());
    if (started) d.copies.append(start, run);
    own = true;
  }
  // A run of the text itself.
  void append(const char* p, size_t n) {
    if (!started && !own) {
      start = p;
      run = n;
      started = true;
      return;
    }
    if (!own) materialise();
    d.copies.append(p, n);
  }
  // Bytes an escape stands for: never a view.
  void produce(const char* p, size_t n) {
    if (!own) materialise();
    d.copies.append(p, n);
  }
  void push(char c) {
    if (!own) materialise();
    d.copies += c;
  }
  void done() {
    if (own) {
      len = static_cast<uint32_t>(d.copies.size() - off);
      copied |= flag;
    } else {
      off = started ? static_cast<uint32_t>(start - base) : 0;
      len = static_cast<uint32_t>(run);
    }
  }
};

struct DocBuilder {
  using Node = uint32_t;
  static constexpr bool kIndexed = true;
  struct List {
    uint32_t node;
    uint32_t count = 0;
    size_t copies_mark = 0;  // where a streamed array's elements' copies begin
    bool streamed = false;
  };
  JsonDoc& d;
  const char* base;
  // The array whose elements go to `sink` one at a time: the value of the root object's
  // first member called `stream_key`, once that key is read.
  JsonDocElementSink* sink = nullptr;
  std::string_view stream_key;
  uint32_t stream_node = UINT32_MAX;
  bool stream_claimed = false;

  JsonDocNode& at(Node n) { return d.nodes[n]; }
  void before(Node) {}
  void after(Node) {}
  DocStr string(Node out) {
    JsonDocNode& n = at(out);
    n.tag = JsonValue::Tag::String;
    n.str.off = n.str.len = 0;
    return DocStr{d, n.str.off, n.str.len, n.copied, JsonDocNode::kStrCopied, base};
  }
  // Whole strings that are plain runs of the text, as DocStr leaves them.
  void string_view(Node out, size_t off, size_t len) {
    JsonDocNode& n = at(out);
    n.tag = JsonValue::Tag::String;
    n.str.off = len ? static_cast<uint32_t>(off) : 0;
    n.str.len = static_cast<uint32_t>(len);
  }
  void key_view(List&, size_t off, size_t len) {
    JsonDocNode& n = d.nodes.back();
    n.key_off = len ? static_cast<uint32_t>(off) : 0;
    n.key_len = static_cast<uint32_t>(len);
  }
  void literal(Node out, JsonValue::Tag tag, bool b) {
    at(out).tag = tag;
    at(out).b = b;
  }
  void integer(Node out, int64_t v) {
    at(out).tag = JsonValue::Tag::Int;
    at(out).i = v;
  }
  void floating(Node out, double f) {
    at(out).tag = JsonValue::Tag::Float;
    at(out).f = f;
  }
  List array(Node out) {
    at(out).tag = JsonValue::Tag::Array;
    at(out).count = 0;
    return List{out, 0, d.copies.size(), out == stream_node};
  }
  void first(List&) {}
  [[gnu::flatten]] Node element(List& l) {
    ++l.count;
    d.nodes.emplace_back();
    return static_cast<Node>(d.nodes.size() - 1);
  }
  // A streamed array's element is handed over and dropped once read.
  void element_done(List& l) {
    if (!l.streamed) return;
    sink->element(d, d.nodes[l.node + 1]);
    d.nodes.resize(l.node + 1);
    d.copies.resize(l.copies_mark);
  }
  void end_array(List& l) {
    at(l.node).count = l.streamed ? 0 : l.count;
    at(l.node).skip = static_cast<uint32_t>(d.nodes.size() - l.node);
  }
  List object(Node out) {
    at(out).tag = JsonValue::Tag::Object;
    at(out).count = 0;
    return List{out};
  }
  void first_member(List&) {}
  Node member(List& l) { return element(l); }
  DocStr key(List&) {
    JsonDocNode& n = d.nodes.back();
    return DocStr{d, n.key_off, n.key_len, n.copied, JsonDocNode::kKeyCopied, base};
  }
  // The member whose key was just read: the streamed array when it is the root's first one so called.
  void keyed(List& l) {
    if (sink == nullptr || stream_claimed || l.node != 0 || d.key(d.nodes.back()) != stream_key) return;
    stream_claimed = true;
    stream_node = static_cast<Node>(d.nodes.size() - 1);
  }
  void end_object(List& l) { end_array(l); }
};

template <class Builder>
class Parser {
 public:
  using Node = typename Builder::Node;
  Parser(std::string_view text, Builder b)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()), b_(b) {
    if constexpr (Builder::kIndexed) stops_.reset(b_.d.index, p_, n_);
  }

  JsonError error() const { return err_; }

  void skip_ws(size_t& pos) const {
    while (pos < n_ && p_[pos] <= ' ' && is_ws(p_[pos])) ++pos;
  }

  bool value(size_t& pos, uint32_t depth, Node out) {
    b_.before(out);
    const bool ok = fresh_value(pos, depth, out);
    b_.after(out);
    return ok;
  }

  // value() for an element or a member's value: strings, the most common values, are
  // read here without the dispatch.
  [[gnu::always_inline]] bool inner_value(size_t& pos, uint32_t depth, Node out) {
    if (pos < n_ && p_[pos] == '"') {
      b_.before(out);
      const bool ok = string_of<false>(pos, out);
      b_.after(out);
      return ok;
    }
    return value(pos, depth, out);
  }

 private:
  bool fresh_value(size_t& pos, uint32_t depth, Node out) {
    if (pos >= n_) return fail("unexpected end", pos);
    switch (p_[pos]) {
      case '"': {
        return string_of<false>(pos, out);
      }
      case '[':
        return array(pos, depth, out);
      case '{':
        return object(pos, depth, out);
      case 't':
        return literal(pos, "true", 4, out, JsonValue::Tag::Bool, true);
      case 'f':
        return literal(pos, "false", 5, out, JsonValue::Tag::Bool, false);
      case 'n':
        return literal(pos, "null", 4, out, JsonValue::Tag::Null, false);
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return number(pos, out);
      default:
        return fail("unexpected character", pos);
    }
  }

  bool fail(const char* msg, size_t at) {
    err_ = JsonError{msg, static_cast<uint64_t>(at)};
    return false;
  }

  bool literal(size_t& pos, const char* word, size_t len, Node out, JsonValue::Tag tag, bool b) {
    if (n_ - pos < len || std::memcmp(p_ + pos, word, len) != 0) return fail("invalid literal", pos);
    b_.literal(out, tag, b);
    pos += len;
    return true;
  }

  bool array(size_t& pos, uint32_t depth, Node out) {
    if (depth + 1 > kJsonMaxDepth) return fail("nesting too deep", pos);
    ++pos;
    skip_ws(pos);
    auto list = b_.array(out);
    if (pos < n_ && p_[pos] == ']') {
      ++pos;
      b_.end_array(list);
      return true;
    }
    // Elements are read in place: a nested container fills only its own element,
    // so the reference stays valid while it is read.
    b_.first(list);
    for (;;) {
      skip_ws(pos);
      if (!inner_value(pos, depth + 1, b_.element(list))) return false;
      b_.element_done(list);
      skip_ws(pos);
      if (pos < n_ && p_[pos] == ',') {
        ++pos;
        continue;
      }
      if (pos < n_ && p_[pos] == ']') {
        ++pos;
        break;
      }
      return fail("expected ',' or ']'", pos);
    }
    b_.end_array(list);
    return true;
  }

  bool object(size_t& pos, uint32_t depth, Node out) {
    if (depth + 1 > kJsonMaxDepth) return fail("nesting too deep", pos);
    ++pos;
    skip_ws(pos);
    auto list = b_.object(out);
    if (pos < n_ && p_[pos] == '}') {
      ++pos;
      b_.end_object(list);
      return true;
    }
    b_.first_member(list);
    for (;;) {
      skip_ws(pos);
      if (pos >= n_ || p_[pos] != '"') return fail("expected string key", pos);
      const Node v = b_.member(list);
      if (!string_of<true>(pos, Node{}, &list)) return false;
      b_.keyed(list);
      skip_ws(pos);
      if (pos >= n_ || p_[pos] != ':') return fail("expected ':'", pos);
      ++pos;
      skip_ws(pos);
      if (!inner_value(pos, depth + 1, v)) return false;
      skip_ws(pos);
      if (pos < n_ && p_[pos] == ',') {
        ++pos;
        continue;
      }
      if (pos < n_ && p_[pos] == '}') {
        ++pos;
        break;
      }
      return fail("expected ',' or '}'", pos);
    }
    b_.end_object(list);
    return true;
  }

  // Four hex digits at `at`; -1 with the error set when they are short or bad.
  int32_t hex4(size_t at) {
    if (n_ - at < 4) {
      fail("short \\u escape", at);
      return -1;
    }
    int32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      int h = core::hex_digit_value(p_[at + k]);
      if (h < 0) {
        fail("bad hex digit", at);
        return -1;
      }
      v = (v << 4) | h;
    }
    return v;
  }

  // `pos` is at the opening quote; on success it is just past the closing one. The
  // string is the value `out`, or with kKey the key of the member just begun in `list`.
  // With the index, a string whose first stop byte is its closing quote is the run
  // before it; any other goes through the byte reader, which alone decides its failures.
  template <bool kKey, class List = int>
  [[gnu::always_inline]] bool string_of(size_t& pos, Node out, List* list = nullptr) {
    if constexpr (Builder::kIndexed) {
      const size_t end = stops_.next(pos + 1);
      if (end < n_ && p_[end] == '"') {
        if constexpr (kKey)
          b_.key_view(*list, pos + 1, end - pos - 1);
        else
          b_.string_view(out, pos + 1, end - pos - 1);
        pos = end + 1;
        return true;
      }
    }
    if constexpr (kKey) {
      auto sink = b_.key(*list);
      return string(pos, sink);
    } else {
      auto sink = b_.string(out);
      return string(pos, sink);
    }
  }

  // The byte reader of strings.
  template <class Sink>
  bool string(size_t& pos, Sink& out) {
    size_t i = pos + 1;
    for (;;) {
      const size_t run = i;
      bool high = false;
      i = scan_plain(p_, n_, i, high);
      if (i > run) {
        if (high && !utf8_valid(p_ + run, p_ + i)) return fail("invalid utf-8", i);
        out.append(reinterpret_cast<const char*>(p_ + run), i - run);
      }
      if (i >= n_) return fail("unterminated string", n_);
      const unsigned char c = p_[i];
      if (c == '"') {
        pos = i + 1;
        out.done();
        return true;
      }
      if (c < 0x20) return fail("control character in string", i);
      // Backslash.
      if (i + 1 >= n_) return fail("bad escape", n_);
      const unsigned char e = p_[i + 1];
      switch (e) {
        case '"':
          out.push('"');
          break;
        case '/':
          out.push('/');
          break;
        case '\\':
          out.push('\\');
          break;
        case 'b':
          out.push('\b');
          break;
        case 'f':
          out.push('\f');
          break;
        case 'n':
          out.push('\n');
          break;
        case 'r':
          out.push('\r');
          break;
        case 't':
          out.push('\t');
          break;
        case 'u': {
          int32_t hi = hex4(i + 2);
          if (hi < 0) return false;
          i += 6;
          uint32_t cp = static_cast<uint32_t>(hi);
          if (hi >= 0xD800 && hi <= 0xDBFF) {
            if (n_ - i < 2 || p_[i] != '\\' || p_[i + 1] != 'u') return fail("lone surrogate", i);
            int32_t lo = hex4(i + 2);
            if (lo < 0) return false;
            i += 6;
            if (lo < 0xDC00 || lo > 0xDFFF) return fail("bad low surrogate", i);
            cp = 0x10000 + (static_cast<uint32_t>(hi) - 0xD800) * 0x400 + (static_cast<uint32_t>(lo) - 0xDC00);
          } else if (hi >= 0xDC00 && hi <= 0xDFFF) {
            return fail("lone surrogate", i);
          }
          if (cp > 0x10FFFF) return fail("bad code point", i);
          append_utf8(out, cp);
          continue;
        }
        default:
          return fail("bad escape", i + 2);
      }
      i += 2;
    }
  }

  bool number(size_t& pos, Node out) {
    const size_t start = pos;
    size_t i = pos;
    const bool negative = p_[i] == '-';
    if (negative) ++i;
    const size_t int_start = i;
    uint64_t mag = 0;
    bool overflow = false;
    // Nineteen digits always fit in 64 bits: only longer runs need the overflow check.
    const size_t unchecked_end = i + (n_ - i < 19 ? n_ - i : 19);
    while (i < unchecked_end && is_digit(p_[i])) {
      mag = mag * 10 + (p_[i] - '0');
      ++i;
    }
    while (i < n_ && is_digit(p_[i])) {
      const unsigned d = p_[i] - '0';
      if (mag > (UINT64_MAX - d) / 10) {
        overflow = true;
      } else {
        mag = mag * 10 + d;
      }
      ++i;
    }
    if (i == int_start) return fail("invalid number", i);
    if (p_[int_start] == '0' && i - int_start > 1) return fail("invalid number", i);
    bool is_float = false;
    // Digits gathered for the exact fast conversion; `inexact` once they no longer fit.
    uint64_t digits = mag;
    bool inexact = overflow;
    int64_t scale = 0;
    if (i < n_ && p_[i] == '.') {
      ++i;
      if (i >= n_ || !is_digit(p_[i])) return fail("invalid fraction", i);
      while (i < n_ && is_digit(p_[i])) {
        if (digits > (UINT64_MAX - 9) / 10) {
          inexact = true;
        } else {
          digits = digits * 10 + (p_[i] - '0');
          --scale;
        }
        ++i;
      }
      is_float = true;
    }
    if (i < n_ && (p_[i] == 'e' || p_[i] == 'E')) {
      ++i;
      bool eneg = false;
      if (i < n_ && (p_[i] == '+' || p_[i] == '-')) eneg = p_[i++] == '-';
      if (i >= n_ || !is_digit(p_[i])) return fail("invalid exponent", i);
      int64_t e = 0;
      while (i < n_ && is_digit(p_[i])) {
        if (e < 100000) e = e * 10 + (p_[i] - '0');
        ++i;
      }
      scale += eneg ? -e : e;
      is_float = true;
    }
    pos = i;
    if (!is_float && !overflow) {
      if (!negative && mag <= static_cast<uint64_t>(INT64_MAX)) {
        b_.integer(out, static_cast<int64_t>(mag));
        return true;
      }
      if (negative && mag <= (uint64_t{1} << 63)) {
        b_.integer(out, static_cast<int64_t>(0 - mag));
        return true;
      }
    }
    if (!inexact && digits <= (uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
      const double d = static_cast<double>(digits);
      const double v = scale < 0 ? d / kExactPow10[-scale] : d * kExactPow10[scale];
      b_.floating(out, negative ? -v : v);
      return true;
    }
    b_.floating(out, to_double(start, i));
    return true;
  }

  // Correctly rounded conversion of a number already checked against the grammar.
  double to_double(size_t start, size_t end) const {
    const char* first = reinterpret_cast<const char*>(p_ + start);
    const char* last = reinterpret_cast<const char*>(p_ + end);
    double v = 0;
    auto [ptr, ec] = std::from_chars(first, last, v);
    if (ec == std::errc()) return v;
    // Out of range: infinity for magnitudes too large, zero for too small.
    const bool negative = *first == '-';
    long long digits_before_point = 0;  // decimal exponent of the leading significant digit, roughly
    bool seen_nonzero = false, in_fraction = false;
    long long leading_fraction_zeros = 0;
    const char* q = first + (negative ? 1 : 0);
    for (; q < last && *q != 'e' && *q != 'E'; ++q) {
      if (*q == '.') {
        in_fraction = true;
        continue;
      }
      if (*q != '0') seen_nonzero = true;
      if (!in_fraction && seen_nonzero) ++digits_before_point;
      if (in_fraction && !seen_nonzero) ++leading_fraction_zeros;
    }
    long long exp = 0;
    if (q < last) {
      ++q;
      bool eneg = false;
      if (*q == '+' || *q == '-') eneg = *q++ == '-';
      for (; q < last; ++q)
        if (exp < 100000) exp = exp * 10 + (*q - '0');
      if (eneg) exp = -exp;
    }
    const long long magnitude = (digits_before_point > 0 ? digits_before_point : -leading_fraction_zeros) + exp;
    if (!seen_nonzero || magnitude <= 0) return negative ? -0.0 : 0.0;
    return negative ? -HUGE_VAL : HUGE_VAL;
  }

  const unsigned char* p_;
  size_t n_;
  Builder b_;
  JsonError err_;
  StopIndex stops_;
};

}  // namespace

namespace {

// Whitespace, one value, whitespace.
template <class Builder>
std::expected<void, JsonError> parse_document(std::string_view text, Builder b, typename Builder::Node root) {
  Parser<Builder> parser(text, b);
  size_t pos = 0;
  parser.skip_ws(pos);
  if (!parser.value(pos, 0, root)) return std::unexpected(parser.error());
  parser.skip_ws(pos);
  if (pos < text.size()) return std::unexpected(JsonError{"trailing characters", pos});
  return {};
}

}  // namespace

std::expected<JsonValue, JsonError> json_parse(std::string_view text) {
  JsonValue v;
  if (auto r = parse_document(text, TreeBuilder{}, &v); !r) return std::unexpected(r.error());
  return v;
}

std::expected<void, JsonError> json_parse_into(std::string_view text, JsonValue& out) {
  return parse_document(text, TreeBuilder{true}, &out);
}

std::expected<JsonValue, JsonError> json_parse_value(std::string_view text, size_t& pos, uint32_t depth) {
  Parser<TreeBuilder> parser(text, TreeBuilder{});
  JsonValue v;
  if (!parser.value(pos, depth, &v)) return std::unexpected(parser.error());
  return v;
}

namespace {

std::expected<void, JsonError> doc_parse(std::string_view text, JsonDoc& doc, DocBuilder b) {
  doc.text = text;
  doc.nodes.clear();
  doc.copies.clear();
  // About one node for every 12 bytes of a typical answer: one reservation for most
  // documents. A streamed array's elements come and go, so its document stays small.
  if (b.sink == nullptr) doc.nodes.reserve(text.size() / 12 + 1);
  doc.nodes.emplace_back();
  return parse_document(text, b, 0);
}

}  // namespace

std::expected<void, JsonError> json_doc_parse(std::string_view text, JsonDoc& doc) {
  return doc_parse(text, doc, DocBuilder{doc, text.data()});
}

std::expected<void, JsonError> json_doc_parse_streaming(std::string_view text, std::string_view key, JsonDoc& doc,
                                                        JsonDocElementSink& sink) {
  DocBuilder b{doc, text.data()};
  b.sink = &sink;
  b.stream_key = key;
  return doc_parse(text, doc, b);
}

const JsonDocNode* json_doc_get(const JsonDoc& doc, const JsonDocNode& obj, std::string_view key) {
  if (obj.tag != JsonValue::Tag::Object) return nullptr;
  const JsonDocNode* c = &obj + 1;
  for (uint32_t k = 0; k < obj.count; ++k, c += c->skip)
    if (doc.key(*c) == key) return c;
  return nullptr;
}

// ---- writer ----

namespace {

// A byte that the writer escapes inside a string.
struct EscapeTable {
  bool esc[256] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; ++c) esc[c] = true;
    esc[static_cast<unsigned char>('"')] = true;
    esc[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr EscapeTable kEscape;

void write_float(std::string& out, double f) {
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits from the scientific form, then laid out in plain
  // notation: large values are padded with zeros rather than written with the
  // exact binary expansion.
  char sci[40];
  auto r = std::to_chars(sci, sci + sizeof sci, f, std::chars_format::scientific);
  const char* p = sci;
  const char* end = r.ptr;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[24];
  size_t nd = 0;
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.') digits[nd++] = *p;
  int exp10 = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exp10);
  // Value = 0.d1d2...dn x 10^(exp10 + 1): `point` digits stand before the decimal point.
  const int point = exp10 + 1;
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out.append(digits, nd);
  } else if (static_cast<size_t>(point) >= nd) {
    out.append(digits, nd);
    out.append(static_cast<size_t>(point) - nd, '0');
    if (std::fabs(f) < 1e15) out += ".0";
  } else {
    out.append(digits, static_cast<size_t>(point));
    out += '.';
    out.append(digits + point, nd - static_cast<size_t>(point));
  }
}

void write_int(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void indent(std::string& out, uint32_t level) {
  out += '\n';
  out.append(static_cast<size_t>(level) * 2, ' ');
}

}  // namespace

void json_write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t run = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    if (!kEscape.esc[c]) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(u, 6);
      }
    }
  }
  out.append(text.data() + run, n - run);
  out += '"';
}

void json_write_value(const JsonValue& v, std::string& out, bool pretty, uint32_t depth) {
  switch (v.tag) {
    case JsonValue::Tag::Null:
      out += "null";
      return;
    case JsonValue::Tag::Bool:
      out += v.b ? "true" : "false";
      return;
    case JsonValue::Tag::Int:
      write_int(out, v.i);
      return;
    case JsonValue::Tag::Float:
      write_float(out, v.f);
      return;
    case JsonValue::Tag::String:
      json_write_string(out, v.s);
      return;
    case JsonValue::Tag::Array: {
      out += '[';
      if (v.arr.empty()) {
        out += ']';
        return;
      }
      bool first = true;
      for (const auto& e : v.arr) {
        if (!first) out += ',';
        first = false;
        if (pretty) indent(out, depth + 1);
        json_write_value(e, out, pretty, depth + 1);
      }
      if (pretty) indent(out, depth);
      out += ']';
      return;
    }
    case JsonValue::Tag::Object: {
      out += '{';
      if (v.obj.empty()) {
        out += '}';
        return;
      }
      bool first = true;
      for (const auto& m : v.obj) {
        if (!first) out += ',';
        first = false;
        if (pretty) indent(out, depth + 1);
        json_write_string(out, m.key);
        out += pretty ? ": " : ":";
        json_write_value(m.value, out, pretty, depth + 1);
      }
      if (pretty) indent(out, depth);
      out += '}';
      return;
    }
  }
}

std::string json_to_string(const JsonValue& v) {
  std::string out;
  json_write_value(v, out, false, 0);
  return out;
}

std::string json_to_string_pretty(const JsonValue& v) {
  std::string out;
  json_write_value(v, out, true, 0);
  return out;
}

// ---- access ----

const JsonValue* json_object_get(const JsonValue& v, std::string_view key) {
  if (v.tag != JsonValue::Tag::Object) return nullptr;
  for (const auto& m : v.obj)
    if (m.key == key) return &m.value;
  return nullptr;
}

JsonValue* json_object_get(JsonValue& v, std::string_view key) {
  return const_cast<JsonValue*>(json_object_get(static_cast<const JsonValue&>(v), key));
}

void json_object_insert(JsonValue& obj, std::string_view key, JsonValue value) {
  if (obj.tag != JsonValue::Tag::Object) return;
  if (JsonValue* existing = json_object_get(obj, key)) {
    *existing = std::move(value);
    return;
  }
  obj.obj.emplace_back(std::string(key), std::move(value));
}

const JsonValue* json_get_path(const JsonValue& v, std::string_view path) {
  const JsonValue* cur = &v;
  size_t start = 0;
  while (start <= path.size()) {
    size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) dot = path.size();
    std::string_view seg = path.substr(start, dot - start);
    start = dot + 1;
    if (seg.empty()) continue;
    if (cur->tag == JsonValue::Tag::Array) {
      std::string_view digits = seg;
      if (digits.front() == '+') digits.remove_prefix(1);
      if (digits.empty() || digits.size() > 16) return nullptr;
      uint64_t idx = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return nullptr;
        idx = idx * 10 + static_cast<uint64_t>(c - '0');
      }
      if (idx >= cur->arr.size()) return nullptr;
      cur = &cur->arr[idx];
    } else if (cur->tag == JsonValue::Tag::Object) {
      cur = json_object_get(*cur, seg);
      if (cur == nullptr) return nullptr;
    } else {
      return nullptr;
    }
  }
  return cur;
}

std::optional<int64_t> json_as_i64(const JsonValue& v) {
  if (v.tag == JsonValue::Tag::Int) return v.i;
  if (v.tag != JsonValue::Tag::Float) return std::nullopt;
  const double f = v.f;
  if (!std::isfinite(f) || f != std::trunc(f) || std::fabs(f) > 9.2e18) return std::nullopt;
  // 9.2e18 lies below 2^63, so the conversion cannot overflow.
  return static_cast<int64_t>(f);
}

JsonValue json_string_value(std::string_view text) {
  return JsonValue::string(std::string(text));
}

JsonValue json_object_from_pairs10(std::pair<std::string_view, JsonValue> p0, std::pair<std::string_view, JsonValue> p1,
                                   std::pair<std::string_view, JsonValue> p2, std::pair<std::string_view, JsonValue> p3,
                                   std::pair<std::string_view, JsonValue> p4, std::pair<std::string_view, JsonValue> p5,
                                   std::pair<std::string_view, JsonValue> p6, std::pair<std::string_view, JsonValue> p7,
                                   std::pair<std::string_view, JsonValue> p8,
                                   std::pair<std::string_view, JsonValue> p9) {
  JsonValue o;
  o.tag = JsonValue::Tag::Object;
  o.obj.reserve(10);
  for (auto* p : {&p0, &p1, &p2, &p3, &p4, &p5, &p6, &p7, &p8, &p9})
    o.obj.emplace_back(std::string(p->first), std::move(p->second));
  return o;
}

}  // namespace qx::core
