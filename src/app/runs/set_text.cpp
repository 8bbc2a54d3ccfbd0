// The .set text: a strategy's input values, one line per input.
//
//   ; Ostrevo inputs (.set): name=value[||start||step||stop||Y]
//   length=14
//   source=close
//   fast=9||5||1||20||Y
//
// UTF-8, every line (the last included) ends with one LF, no byte order mark. The
// first line is a comment. Then one line per input in declaration order: the name,
// "=", the value text, and when the input has an optimisation range "||start||step
// ||stop||Y". Numbers are the shortest decimal that reads back to the same double,
// never with an exponent; "NaN", "inf", "-inf".
//
// Quoting: a name or value text that would not read back as written (it holds "||",
// "=", CR or LF, starts with "#", ";" or a double quote, or starts or ends with
// white space) is written between double quotes with every double quote inside
// doubled. A quoted text may run over line ends. Everything else is written as is,
// so texts written before quoting existed read exactly as they did.
//
// Reading: lines end at LF (a CR before it is dropped); only the first 10,000 lines
// are looked at. Each line is trimmed of Unicode white space; empty lines and lines
// starting with "#" or ";" are skipped. A quoted name is taken when its closing quote
// comes within kMaxQuoted bytes and "=" follows it (white space allowed between);
// a quoted value when its closing quote comes within kMaxQuoted bytes and the line
// ends or "||" follows (white space allowed between). Otherwise the line is read
// plainly: the name is the text before the first "=", trimmed; the rest is split at
// every "||" and its first field, trimmed, is the value text. The value text is
// read by the input's kind; unreadable values, lines without "=" and names the
// strategy lacks are reported and change nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/runs/inputs.hpp"
#include "app/runs/text.hpp"
#include "core/helpers.hpp"
#include "core/utf8.hpp"

namespace qx::app {
namespace {

using detail::append_number_text;
using detail::ascii_iequal;
using detail::parse_decimal;

// Longest quoted text the reader follows; keeps a damaged text from being
// rescanned to its end from every line.
constexpr size_t kMaxQuoted = 4096;

double round_half_away(double v) {
  return std::round(v);
}

// Index of a Choice or Source value, or none when it is past `count`.
std::optional<size_t> position_of(double v, size_t count) {
  double r = round_half_away(v);
  if (std::isnan(r) || r < 0) r = 0;
  if (r >= static_cast<double>(count)) return std::nullopt;
  return static_cast<size_t>(r);
}

bool starts_or_ends_white(std::string_view t) {
  return !t.empty() && core::trim_unicode_white(t).size() != t.size();
}

bool needs_quotes(std::string_view t) {
  if (t.empty()) return false;
  if (t.find("||") != std::string_view::npos || t.find_first_of("=\r\n") != std::string_view::npos) return true;
  if (t[0] == '#' || t[0] == ';' || t[0] == '"') return true;
  return starts_or_ends_white(t);
}

void append_text(std::string& out, std::string_view t) {
  if (!needs_quotes(t)) {
    out += t;
    return;
  }
  out += '"';
  for (char c : t) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// A quoted text starting at s[i] == '"'; sets `end` past the closing quote.
std::optional<std::string> read_quoted(std::string_view s, size_t i, size_t& end) {
  std::string out;
  size_t j = i + 1;
  const size_t limit = std::min(s.size(), i + 1 + kMaxQuoted);
  while (j < limit) {
    if (s[j] == '"') {
      if (j + 1 < s.size() && s[j + 1] == '"') {
        out += '"';
        j += 2;
        continue;
      }
      end = j + 1;
      return out;
    }
    out += s[j++];
  }
  return std::nullopt;
}

// Skips white space other than LF.
size_t skip_inline_white(std::string_view s, size_t i) {
  const size_t e = s.find('\n', i);
  const size_t line_end = e == std::string_view::npos ? s.size() : e;
  const std::string_view rest = s.substr(i, line_end - i);
  const std::string_view t = core::trim_unicode_white(rest);
  if (t.empty()) return line_end;
  return i + static_cast<size_t>(t.data() - rest.data());
}

size_t line_end_at(std::string_view s, size_t i) {
  const size_t e = s.find('\n', i);
  return e == std::string_view::npos ? s.size() : e;
}

size_t count_lf(std::string_view s) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

std::vector<std::string_view> split_bars(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    const size_t k = s.find("||");
    if (k == std::string_view::npos) {
      out.push_back(s);
      return out;
    }
    out.push_back(s.substr(0, k));
    s.remove_prefix(k + 2);
  }
}

std::optional<double> read_value(const InputEntry& e, std::string_view text) {
  switch (e.kind) {
    case InputKind::Number:
    case InputKind::Duration:
      return parse_decimal(text);
    case InputKind::Bool: {
      for (std::string_view w : {"0", "no", "off", "false"})
        if (ascii_iequal(text, w)) return 0.0;
      for (std::string_view w : {"1", "on", "yes", "true"})
        if (ascii_iequal(text, w)) return 1.0;
      return std::nullopt;
    }
    case InputKind::Choice:
      for (size_t k = 0; k < e.options.size(); ++k)
        if (ascii_iequal(text, e.options[k])) return static_cast<double>(k);
      return parse_decimal(text);
    case InputKind::Source:
      for (size_t k = 0; k < 11; ++k)
        if (ascii_iequal(text, kSourceNames[k])) return static_cast<double>(k);
      return parse_decimal(text);
    case InputKind::Color: {
      size_t i = 0;
      while (i < text.size() && text[i] == '#') ++i;
      if (i < text.size() && text[i] == '+') ++i;
      if (i == text.size()) return std::nullopt;
      uint64_t v = 0;
      for (; i < text.size(); ++i) {
        const char c = text[i];
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return std::nullopt;
        v = v * 16 + static_cast<uint64_t>(d);
        if (v > 0xFFFFFFFFull) return std::nullopt;
      }
      return static_cast<double>(v);
    }
  }
  return std::nullopt;
}

// One logical line's parts.
struct Line {
  std::string name;
  std::string value;
  std::vector<std::string_view> range;  // the fields after the value
};

}  // namespace

std::string input_number_text(double v) {
  return detail::number_text(v);
}

std::string input_value_text(const InputEntry& e, double v) {
  switch (e.kind) {
    case InputKind::Bool:
      return v == 0 ? "false" : "true";
    case InputKind::Choice:
      if (const auto k = position_of(v, e.options.size())) return e.options[*k];
      return detail::number_text(v);
    case InputKind::Source:
      if (const auto k = position_of(v, 11)) return std::string(kSourceNames[*k]);
      return detail::number_text(v);
    case InputKind::Color: {
      uint64_t u = 0;
      if (std::isnan(v) || v <= 0) {
        u = 0;
      } else if (v >= 18446744073709551616.0) {
        u = UINT64_MAX;
      } else {
        u = static_cast<uint64_t>(v);
      }
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(static_cast<uint32_t>(u)));
      return hex;
    }
    case InputKind::Number:
    case InputKind::Duration:
      break;
  }
  return detail::number_text(v);
}

double normalize_input_value(const InputEntry& e, double v) {
  if (!std::isfinite(v)) return e.default_value;
  if (e.min && v < *e.min) v = *e.min;
  if (e.max && v > *e.max) v = *e.max;
  switch (e.kind) {
    case InputKind::Source:
      return std::clamp(round_half_away(v), 0.0, 10.0);
    case InputKind::Choice: {
      const double top = e.options.empty() ? 0.0 : static_cast<double>(e.options.size() - 1);
      return std::clamp(round_half_away(v), 0.0, top);
    }
    case InputKind::Bool:
      return v != 0 ? 1.0 : 0.0;
    default:
      return v;
  }
}

std::string inputs_to_set_text(const InputsForm& form) {
  std::string out;
  out += kSetHeader;
  out += '\n';
  for (size_t i = 0; i < form.entries.size(); ++i) {
    const InputEntry& e = form.entries[i];
    const double v = e.index < form.values.size() ? form.values[e.index] : e.default_value;
    append_text(out, e.name);
    out += '=';
    append_text(out, input_value_text(e, v));
    if (i < form.sweeps.size() && form.sweeps[i]) {
      const SweepRange& r = *form.sweeps[i];
      for (double x : {r.start, r.step, r.stop}) {
        out += "||";
        append_number_text(out, x);
      }
      out += "||Y";
    }
    out += '\n';
  }
  return out;
}

SavedInputsReport inputs_apply_saved_text(InputsForm& form, std::string_view text) {
  SavedInputsReport report;
  size_t pos = 0;
  size_t lines = 0;
  while (pos < text.size() && lines < kSetMaxLines) {
    const size_t first_end = line_end_at(text, pos);
    std::string_view physical = text.substr(pos, first_end - pos);
    if (!physical.empty() && physical.back() == '\r') physical.remove_suffix(1);
    const std::string_view trimmed = core::trim_unicode_white(physical);
    size_t next = first_end + 1;
    size_t used_lines = 1;
    if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';') {
      pos = next, lines += used_lines;
      continue;
    }

    Line line;
    bool have = false;
    size_t value_at = 0;  // offset in `text` just past "="
    // A quoted name.
    const size_t start = static_cast<size_t>(trimmed.data() - text.data());
    if (trimmed[0] == '"') {
      size_t q_end = 0;
      if (auto name = read_quoted(text, start, q_end)) {
        const size_t k = skip_inline_white(text, q_end);
        if (k < text.size() && text[k] == '=') {
          line.name = std::move(*name);
          value_at = k + 1;
          have = true;
        }
      }
    }
    if (!have) {
      const size_t eq = trimmed.find('=');
      if (eq == std::string_view::npos) {
        report.not_understood.emplace_back(detail::first_chars(trimmed, 40));
        pos = next, lines += used_lines;
        continue;
      }
      line.name = std::string(core::trim_unicode_white(trimmed.substr(0, eq)));
      value_at = start + eq + 1;
    }
    // A quoted value, else the rest of the line.
    bool quoted_value = false;
    const size_t v = skip_inline_white(text, value_at);
    if (v < text.size() && text[v] == '"') {
      size_t q_end = 0;
      if (auto value = read_quoted(text, v, q_end)) {
        const size_t k = skip_inline_white(text, q_end);
        const bool at_end = k >= text.size() || text[k] == '\n';
        if (at_end || text.compare(k, 2, "||") == 0) {
          line.value = std::move(*value);
          const size_t le = line_end_at(text, k);
          std::string_view rest = text.substr(k, le - k);
          if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
          if (!at_end) {
            line.range = split_bars(rest.substr(2));
          }
          used_lines = 1 + count_lf(text.substr(pos, le - pos));
          next = le + 1;
          quoted_value = true;
        }
      }
    }
    if (!quoted_value) {
      // The value part ends with the line that holds the "=".
      const size_t le = line_end_at(text, value_at);
      std::string_view rest = text.substr(value_at, le - value_at);
      if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
      auto fields = split_bars(rest);
      line.value = std::string(core::trim_unicode_white(fields[0]));
      line.range.assign(fields.begin() + 1, fields.end());
      used_lines = 1 + count_lf(text.substr(pos, le - pos));
      next = le + 1;
    }
    pos = next, lines += used_lines;

    const auto it = std::find_if(form.entries.begin(), form.entries.end(),
                                 [&](const InputEntry& e) { return e.name == line.name; });
    if (it == form.entries.end()) {
      report.unknown_names.push_back(std::move(line.name));
      continue;
    }
    const InputEntry& e = *it;
    const auto x = read_value(e, line.value);
    if (!x) {
      report.not_understood.push_back(line.name + "=" + line.value);
      continue;
    }
    const double val = normalize_input_value(e, *x);
    const bool differs = std::isnan(*x) || val != *x;
    if (differs && e.kind != InputKind::Bool) report.clamped.push_back(line.name + "=" + line.value);
    if (e.index < form.values.size()) {
      form.values[e.index] = val;
      ++report.applied;
    }
    if (line.range.size() >= 4 && form.sweeps.size() == form.entries.size()) {
      const auto a = parse_decimal(core::trim_unicode_white(line.range[0]));
      const auto b = parse_decimal(core::trim_unicode_white(line.range[1]));
      const auto c = parse_decimal(core::trim_unicode_white(line.range[2]));
      const std::string_view flag = core::trim_unicode_white(line.range[3]);
      if (a && b && c && (flag == "Y" || flag == "y"))
        form.sweeps[static_cast<size_t>(it - form.entries.begin())] = SweepRange{*a, *b, *c};
    }
  }
  return report;
}

std::string saved_inputs_summary(const SavedInputsReport& r) {
  std::string out;
  const auto part = [&](const char* head, const std::vector<std::string>& items) {
    if (items.empty()) return;
    if (!out.empty()) out += "; ";
    out += head;
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) out += ", ";
      out += items[i];
    }
  };
  part("not in this strategy: ", r.unknown_names);
  part("out of range, clamped: ", r.clamped);
  part("not understood: ", r.not_understood);
  return out;
}

void inputs_reset_to_defaults(InputsForm& form) {
  form.sweeps.assign(form.entries.size(), std::nullopt);
  uint64_t n = 0;
  for (const auto& e : form.entries) n = std::max(n, e.index + 1);
  form.values.assign(n, 0.0);
  for (const auto& e : form.entries) form.values[e.index] = e.default_value;
}

LoadInputsResult load_inputs_file(InputsForm& form, const std::string& path) {
  const auto fail = [](std::string why) { return LoadInputsResult{false, "could not read the file: " + why}; };
  std::string error;
  const auto read = detail::read_regular_file(path, error);
  if (!read) return fail(error);
  const std::string& text = *read;
  // The reason a read as UTF-8 text gives, as every other text file of the program says it.
  if (!detail::valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  const SavedInputsReport r = inputs_apply_saved_text(form, text);
  std::string status = "Loaded " + core::count_text(r.applied, "value");
  const std::string notes = saved_inputs_summary(r);
  if (!notes.empty()) status += " (" + notes + ")";
  return {true, std::move(status)};
}

}  // namespace qx::app
