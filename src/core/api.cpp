/*
 * Builds API error values and turns them, identifiers and free text into one-line debug strings. A
 * factory sets an error's kind and the field belonging to that kind; api_error_debug later
 * switches on the kind and reads just the matching field, so the two must agree. Free text goes
 * through debug_quoted, which escapes what would break the line or the quotes. A separate helper
 * lists the instruments a view spec covers. The functions share no state.
 */
#include "core/api.hpp"

#include <cstdio>

#include "core/utf8.hpp"

namespace qx::core {

namespace {

// Format characters, line and paragraph separators and the byte-order mark: characters
// that print as nothing, so a text holding one would look like another.
bool invisible_format_char(uint32_t cp) {
  return cp == 0xAD || cp == 0x61C || cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x206F) ||
         cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB);
}

}  // namespace

// A text in debug notation: double quotes, with quotes, backslashes and
// control characters escaped so the form stays on one line.
std::string debug_quoted(std::string_view s, bool escape_invisible) {
  std::string out = "\"";
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      uint32_t cp = 0;
      // A result of 0 means the bytes did not decode. One byte is then copied unchanged and the
      // scan moves on by one, so the loop still advances and can pick up at the next character.
      const size_t n = utf8_decode(s, i, cp);
      // The C1 controls are control characters as much as the ASCII ones.
      if (n != 0 && ((cp >= 0x80 && cp <= 0x9F) || (escape_invisible && invisible_format_char(cp)))) {
        std::snprintf(buf, sizeof buf, "\\u{%x}", unsigned(cp));
        out += buf;
      } else {
        out.append(s.substr(i, n != 0 ? n : 1));
      }
      i += n != 0 ? n : 1;
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string view_id_debug(ViewId id) {
  return "ViewId(" + std::to_string(id.value) + ")";
}
std::string instrument_id_debug(InstrumentId instrument) {
  return "InstrumentId(" + std::to_string(instrument) + ")";
}

ApiError ApiError::unknown_instrument(InstrumentId instrument) {
  ApiError e = of(ApiErrorKind::UnknownInstrument);
  e.instrument = instrument;
  return e;
}
ApiError ApiError::unknown_view(ViewId view) {
  ApiError e = of(ApiErrorKind::UnknownView);
  e.view = view;
  return e;
}
ApiError ApiError::invalid(std::string text) {
  ApiError e = of(ApiErrorKind::Invalid);
  e.text = std::move(text);
  return e;
}
ApiError ApiError::busy(uint32_t retry_after_us) {
  ApiError e = of(ApiErrorKind::Busy);
  e.retry_after_us = retry_after_us;
  return e;
}

const char* api_error_name(ApiErrorKind kind) {
  switch (kind) {
    case ApiErrorKind::UnknownInstrument:
      return "UnknownInstrument";
    case ApiErrorKind::UnknownView:
      return "UnknownView";
    case ApiErrorKind::Invalid:
      return "Invalid";
    case ApiErrorKind::TooManyViews:
      return "TooManyViews";
    case ApiErrorKind::EngineStopped:
      return "EngineStopped";
    case ApiErrorKind::Timeout:
      return "Timeout";
    case ApiErrorKind::NoData:
      return "NoData";
    case ApiErrorKind::Busy:
      return "Busy";
  }
  // Reached only by a value outside the listed kinds, such as a number cast to the enum.
  return "Unknown";
}

// Kinds with a field show it after the name: instrument 7 gives
// UnknownInstrument(InstrumentId(7)), and a wait of 250 gives Busy { retry_after_us: 250 }. The
// rest are the bare name.
std::string api_error_debug(const ApiError& e) {
  std::string out = api_error_name(e.kind);
  switch (e.kind) {
    case ApiErrorKind::UnknownInstrument:
      return out + "(" + instrument_id_debug(e.instrument) + ")";
    case ApiErrorKind::UnknownView:
      return out + "(" + view_id_debug(e.view) + ")";
    case ApiErrorKind::Invalid:
      return out + "(" + debug_quoted(e.text) + ")";
    case ApiErrorKind::Busy:
      return out + " { retry_after_us: " + std::to_string(e.retry_after_us) + " }";
    default:
      return out;
  }
}

std::vector<InstrumentId> view_spec_instruments(const ViewSpec& spec) {
  // Kinds 4 and 5 use the list, returned as it stands, even if empty; other kinds give exactly one
  // instrument.
  if (spec.kind == 4 || spec.kind == 5) return spec.instruments;
  return {spec.instrument};
}

}  // namespace qx::core
