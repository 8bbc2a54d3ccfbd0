// A small JSON reader for test drivers (wast2json output). Test-only.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qx::wasm_engine::test {

// Reads a whole JSON text into a tree of values that callers query by key. The reader is a
// recursive descent parser with one cursor into the text: each step consumes what it recognises
// and returns false at the first thing it can't accept, which ends the parse. One node type serves
// for every kind of value, and its kind tells which of the other fields counts. Lookups on the
// finished tree give null or an empty string for absent members, so callers can probe for optional
// ones.
struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool b = false;
  double num = 0;
  std::string str;
  std::vector<Json> arr;
  // object members as two parallel lists (a pair would need Json complete here)
  std::vector<std::string> keys;
  std::vector<Json> vals;

  // Linear search, so the first of two equal keys wins. A value that is not an object has no keys
  // and gives null. The pointer leads into vals and lasts only as long as this node stays alive
  // and unchanged.
  const Json* get(const std::string& k) const {
    for (size_t i = 0; i < keys.size(); i++)
      if (keys[i] == k) return &vals[i];
    return nullptr;
  }
  // A missing key, a number and an empty string all come back as "", so use get() where the
  // difference matters.
  std::string s(const std::string& k) const {
    const Json* j = get(k);
    return j && j->kind == String ? j->str : std::string();
  }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& t) : t_(t) {}
  // Succeeds only if the value reaches the end of the text: "{} x" fails. Pass a fresh Json, since
  // parsing appends to its lists and string; after a failure it may be partly filled.
  bool parse(Json& out) {
    ws();
    if (!value(out)) return false;
    ws();
    return i_ == t_.size();
  }

 private:
  void ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t')) i_++;
  }
  bool value(Json& v) {
    ws();
    if (i_ >= t_.size()) return false;
    char c = t_[i_];
    if (c == '{') {
      v.kind = Json::Object;
      i_++;
      ws();
      // The empty object is handled before the loop because the loop demands a key each time
      // round. That also makes a trailing comma, as in {"a":1,}, a failure.
      if (i_ < t_.size() && t_[i_] == '}') return ++i_, true;
      while (true) {
        ws();
        Json k;
        if (!string(k)) return false;
        ws();
        if (i_ >= t_.size() || t_[i_] != ':') return false;
        i_++;
        Json x;
        if (!value(x)) return false;
        v.keys.push_back(k.str);
        v.vals.push_back(std::move(x));
        ws();
        if (i_ < t_.size() && t_[i_] == ',') {
          i_++;
          continue;
        }
        if (i_ < t_.size() && t_[i_] == '}') return ++i_, true;
        return false;
      }
    }
    if (c == '[') {
      v.kind = Json::Array;
      i_++;
      ws();
      if (i_ < t_.size() && t_[i_] == ']') return ++i_, true;
      while (true) {
        Json x;
        if (!value(x)) return false;
        v.arr.push_back(std::move(x));
        ws();
        if (i_ < t_.size() && t_[i_] == ',') {
          i_++;
          continue;
        }
        if (i_ < t_.size() && t_[i_] == ']') return ++i_, true;
        return false;
      }
    }
    if (c == '"') return string(v);
    // compare() clamps the length to what is left of the text, so a cut-off "tr" just compares
    // unequal. The false case sets no b and relies on the default of a fresh node.
    if (t_.compare(i_, 4, "true") == 0) return v.kind = Json::Bool, v.b = true, i_ += 4, true;
    if (t_.compare(i_, 5, "false") == 0) return v.kind = Json::Bool, i_ += 5, true;
    if (t_.compare(i_, 4, "null") == 0) return v.kind = Json::Null, i_ += 4, true;
    // Anything else must be a number. strtod stops at the first character that doesn't fit, and an
    // unmoved end pointer means nothing was read.
    char* end = nullptr;
    v.kind = Json::Number;
    v.num = strtod(t_.c_str() + i_, &end);
    if (end == t_.c_str() + i_) return false;
    i_ = size_t(end - t_.c_str());
    return true;
  }
  // Used for keys as well as values, hence its own check for the opening quote. Bytes other than
  // escapes are copied unchanged, so UTF-8 in the text passes through.
  bool string(Json& v) {
    if (i_ >= t_.size() || t_[i_] != '"') return false;
    v.kind = Json::String;
    i_++;
    while (i_ < t_.size() && t_[i_] != '"') {
      char c = t_[i_++];
      if (c != '\\') {
        v.str += c;
        continue;
      }
      if (i_ >= t_.size()) return false;
      char e = t_[i_++];
      switch (e) {
        case 'n':
          v.str += '\n';
          break;
        case 't':
          v.str += '\t';
          break;
        case 'r':
          v.str += '\r';
          break;
        case 'b':
          v.str += '\b';
          break;
        case 'f':
          v.str += '\f';
          break;
        case 'u': {
          if (i_ + 4 > t_.size()) return false;
          unsigned cp = unsigned(strtoul(t_.substr(i_, 4).c_str(), nullptr, 16));
          i_ += 4;
          if (cp >= 0xD800 && cp < 0xDC00 && i_ + 6 <= t_.size() && t_[i_] == '\\' && t_[i_ + 1] == 'u') {
            unsigned lo = unsigned(strtoul(t_.substr(i_ + 2, 4).c_str(), nullptr, 16));
            i_ += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          if (cp < 0x80) {
            v.str += char(cp);
          } else if (cp < 0x800) {
            v.str += char(0xC0 | (cp >> 6));
            v.str += char(0x80 | (cp & 0x3F));
          } else if (cp < 0x10000) {
            v.str += char(0xE0 | (cp >> 12));
            v.str += char(0x80 | ((cp >> 6) & 0x3F));
            v.str += char(0x80 | (cp & 0x3F));
          } else {
            v.str += char(0xF0 | (cp >> 18));
            v.str += char(0x80 | ((cp >> 12) & 0x3F));
            v.str += char(0x80 | ((cp >> 6) & 0x3F));
            v.str += char(0x80 | (cp & 0x3F));
          }
          break;
        }
        // Covers the escapes that stand for themselves: quote, backslash and slash.
        default:
          v.str += e;
      }
    }
    if (i_ >= t_.size()) return false;
    i_++;
    return true;
  }
  // A reference, not a copy: the text must outlive the reader.
  const std::string& t_;
  size_t i_ = 0;
};

}  // namespace qx::wasm_engine::test
