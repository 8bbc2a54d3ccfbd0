#include "script/diag/diag.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qx::script {

namespace {

Diagnostic& record(DiagSink& sink, Severity sev, std::string_view code, uint32_t start, uint32_t end,
                   std::string&& message) {
  if (sev == Severity::Error) sink.errors++;
  Diagnostic* d;
  if (sink.kept.size() < kMaxDiagnostics) {
    d = &sink.kept.emplace_back();
  } else {
    // Beyond the limit the spare slot is overwritten, so memory and sort work
    // stay bounded however many problems a text has.
    sink.dropped++;
    sink.spare = Diagnostic{};
    d = &sink.spare;
  }
  d->message = std::move(message);
  size_t n = std::min<size_t>(code.size(), 4);
  std::memcpy(d->code, code.data(), n);
  d->code[n] = 0;
  d->start = start;
  d->end = end;
  d->severity = sev;
  return *d;
}

bool is_cont(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Decodes UTF-8 into scalar values; a broken sequence yields its bytes one by one.
size_t decode_scalars(std::string_view s, uint32_t* out, size_t cap) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    uint32_t cp = c;
    size_t len = 1;
    if (c >= 0xF0)
      len = 4, cp = c & 0x07;
    else if (c >= 0xE0)
      len = 3, cp = c & 0x0F;
    else if (c >= 0xC0)
      len = 2, cp = c & 0x1F;
    if (len > 1) {
      bool ok = i + len <= s.size();
      for (size_t k = 1; ok && k < len; k++) ok = is_cont(s[i + k]);
      if (ok) {
        for (size_t k = 1; k < len; k++) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      } else {
        len = 1;
        cp = c;
      }
    }
    if (n == cap) return cap + 1;
    out[n++] = cp;
    i += len;
  }
  return n;
}

}  // namespace

Diagnostic& diag_push(DiagSink& sink, std::string_view code, uint32_t start, uint32_t end, std::string_view message) {
  return record(sink, Severity::Error, code, start, end, std::string(message));
}

Diagnostic& diag_emit(DiagSink& sink, Severity severity, std::string_view code, uint32_t start, uint32_t end,
                      std::string message) {
  return record(sink, severity, code, start, end, std::move(message));
}

void diag_append(DiagSink& to, DiagSink&& from) {
  int32_t kept_errors = 0;
  for (Diagnostic& d : from.kept) {
    if (d.severity == Severity::Error) kept_errors++;
    Diagnostic& n = record(to, d.severity, d.code_text(), d.start, d.end, std::move(d.message));
    n.fixes = std::move(d.fixes);
    n.note = std::move(d.note);
  }
  // What the stage could not keep still counts here.
  to.errors += from.errors - kept_errors;
  to.dropped += from.dropped;
}

std::vector<uint32_t> line_starts(std::string_view text) {
  std::vector<uint32_t> out;
  out.push_back(0);
  for (size_t i = 0; i < text.size(); i++)
    if (text[i] == '\n') out.push_back(static_cast<uint32_t>(i + 1));
  return out;
}

namespace {

// Lines and columns of offsets asked in ascending order: an offset on the line
// of the one before counts characters on from it, not from the line's start.
class LineColumns {
 public:
  LineColumns(const std::vector<uint32_t>& starts, std::string_view text) : starts_(starts), text_(text) {}

  LineCol at(uint32_t offset) {
    if (offset > text_.size()) offset = static_cast<uint32_t>(text_.size());
    auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    size_t idx = static_cast<size_t>(it - starts_.begin());
    if (idx == 0) idx = 1;
    uint32_t from = starts_[idx - 1];
    while (offset > from && offset < text_.size() && is_cont(text_[offset])) offset--;
    uint32_t col = 1;
    if (idx == line_ && offset >= at_) {
      from = at_;
      col = column_;
    }
    for (uint32_t i = from; i < offset; i++)
      if (!is_cont(text_[i])) col++;
    line_ = idx;
    at_ = offset;
    column_ = col;
    return {static_cast<uint32_t>(idx), col};
  }

 private:
  const std::vector<uint32_t>& starts_;
  std::string_view text_;
  size_t line_ = 0;  // the last offset asked: its line, snapped offset and column
  uint32_t at_ = 0;
  uint32_t column_ = 1;
};

}  // namespace

LineCol line_col(const std::vector<uint32_t>& starts, std::string_view text, uint32_t offset) {
  return LineColumns(starts, text).at(offset);
}

namespace {

constexpr size_t kMaxNameChars = NameDistance::kMaxChars;

// Whether s has more than cap bytes that do not continue a character: each of
// them starts a character of its own, so s then has more than cap characters.
bool lead_bytes_over(std::string_view s, size_t cap) {
  if (s.size() <= cap) return false;
  size_t n = 0;
  for (const char c : s)
    if (!is_cont(c) && ++n > cap) return true;
  return false;
}

// The characters of a name as a set of 64 buckets (a character's value modulo
// 64): two names' sets differ in at least as many buckets as characters' sets.
uint64_t char_mask(const uint32_t* chars, size_t n) {
  uint64_t m = 0;
  for (size_t i = 0; i < n; i++) m |= uint64_t{1} << (chars[i] & 63);
  return m;
}

}  // namespace

NameDistance::NameDistance(std::string_view name) : count_(decode_scalars(name, chars_, kMaxNameChars)) {
  if (count_ <= kMaxNameChars) mask_ = char_mask(chars_, count_);
}

uint32_t NameDistance::to(std::string_view bs, uint32_t bound) const {
  // Most names of a scan differ too much in length: those are settled before
  // anything is decoded. A name has no more characters than bytes and no
  // fewer than bytes that do not continue a character.
  constexpr size_t kMax = kMaxNameChars;
  const size_t la = count_;
  if (la > kMax || bs.size() + bound < la) return bound + 1;
  if (lead_bytes_over(bs, std::min<size_t>(kMax, la + bound))) return bound + 1;
  uint32_t b[kMax + 1];
  const size_t lb = decode_scalars(bs, b, kMax);
  if (lb > kMax) return bound + 1;
  const size_t diff = la > lb ? la - lb : lb - la;
  if (diff > bound) return bound + 1;
  // An edit changes at most two of the characters a name holds (a
  // substitution drops one and brings one, a swap none), so names whose sets
  // of characters differ by more than twice the bound are never that close.
  if (uint64_t(std::popcount(mask_ ^ char_mask(b, lb))) > 2 * uint64_t{bound}) return bound + 1;
  const uint32_t* a = chars_;
  // Three rolling rows are enough for the transposition rule.
  uint32_t rows[3][kMax + 1];
  uint32_t* prev2 = rows[0];
  uint32_t* prev = rows[1];
  uint32_t* cur = rows[2];
  for (size_t j = 0; j <= lb; j++) prev[j] = static_cast<uint32_t>(j);
  for (size_t i = 1; i <= la; i++) {
    cur[0] = static_cast<uint32_t>(i);
    uint32_t row_min = UINT32_MAX;
    for (size_t j = 1; j <= lb; j++) {
      const uint32_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      uint32_t v = std::min(std::min(prev[j], cur[j - 1]) + 1, prev[j - 1] + cost);
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) v = std::min(v, prev2[j - 2] + 1);
      cur[j] = v;
      row_min = std::min(row_min, v);
    }
    if (lb > 0 && row_min > bound) return bound + 1;
    uint32_t* t = prev2;
    prev2 = prev;
    prev = cur;
    cur = t;
  }
  return prev[lb];
}

uint32_t edit_distance_bounded(std::string_view as, std::string_view bs, uint32_t bound) {
  return NameDistance(as).to(bs, bound);
}

std::vector<Diagnostic> finish_diagnostics(DiagSink&& sink, std::string_view text) {
  const std::vector<uint32_t> starts = line_starts(text);
  std::vector<Diagnostic> list = std::move(sink.kept);
  // Sorted through their indices (the index settles ties, as a stable sort
  // would): a diagnostic is large, and moving them through a merge buffer cost
  // more than the rest of the finish.
  std::vector<uint32_t> order(list.size());
  for (uint32_t i = 0; i < order.size(); i++) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const Diagnostic& x = list[a];
    const Diagnostic& y = list[b];
    if (x.start != y.start) return x.start < y.start;
    if (x.severity != y.severity) return x.severity < y.severity;
    if (const int c = std::memcmp(x.code, y.code, 4); c != 0) return c < 0;
    return a < b;
  });
  std::vector<Diagnostic> out;
  out.reserve(list.size() + 1);
  for (uint32_t i : order) {
    Diagnostic& d = list[i];
    if (!out.empty()) {
      const Diagnostic& last = out.back();
      if (last.start == d.start && last.end == d.end && std::memcmp(last.code, d.code, 4) == 0 &&
          last.message == d.message)
        continue;
    }
    out.push_back(std::move(d));
  }
  // In that order the offsets only grow, so each column counts on from the one before.
  LineColumns columns(starts, text);
  for (Diagnostic& d : out) {
    const LineCol lc = columns.at(d.start);
    d.line = lc.line;
    d.column = lc.column;
  }
  if (sink.dropped != 0) {
    Diagnostic d;
    d.message = std::to_string(sink.dropped) +
                (sink.dropped == 1 ? " more problem is not shown" : " more problems are not shown") +
                "; fix the ones above first";
    std::memcpy(d.code, "E015", 5);
    d.start = d.end = static_cast<uint32_t>(text.size());
    LineCol lc = line_col(starts, text, d.start);
    d.line = lc.line;
    d.column = lc.column;
    out.push_back(std::move(d));
  }
  return out;
}

std::string diag_to_line(const Diagnostic& d) {
  std::string s(d.code_text());
  s += ' ';
  s += std::to_string(d.line) + ':' + std::to_string(d.column);
  s += " [" + std::to_string(d.start) + ',' + std::to_string(d.end) + ") ";
  s += d.message;
  return s;
}

}  // namespace qx::script
