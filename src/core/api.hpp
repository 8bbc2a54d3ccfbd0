#pragma once
// Engine request errors and the identifiers engine requests name.
//
// Every fallible engine operation answers its value or an `ApiError`. The
// text shown to the user is the error's debug form: the variant name, then for
// the first three variants the payload in parentheses, and for `Busy` its
// `retry_after_us` field in braces, e.g.
//   UnknownInstrument(InstrumentId(7))   Invalid("interval must be positive")
//   Busy { retry_after_us: 200 }         EngineStopped
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"

namespace qx::core {

// A view handed out by the engine. Debug form: "ViewId(12)".
struct ViewId {
  uint64_t value = 0;
  friend bool operator==(ViewId, ViewId) = default;
};
std::string view_id_debug(ViewId id);
// An instrument number's debug form: "InstrumentId(7)".
std::string instrument_id_debug(InstrumentId instrument);

// The variants of ApiError, in their fixed order (the tag is the value).
enum class ApiErrorKind : uint8_t {
  UnknownInstrument = 0,
  UnknownView = 1,
  Invalid = 2,
  TooManyViews = 3,
  EngineStopped = 4,
  Timeout = 5,
  NoData = 6,
  Busy = 7,
};

// The error of every engine request.
struct ApiError {
  ApiErrorKind kind = ApiErrorKind::NoData;
  InstrumentId instrument = 0;  // UnknownInstrument
  ViewId view;                  // UnknownView
  std::string text;             // Invalid: the rule that failed
  uint32_t retry_after_us = 0;  // Busy

  static ApiError of(ApiErrorKind k) {
    ApiError e;
    e.kind = k;
    return e;
  }
  static ApiError unknown_instrument(InstrumentId instrument);
  static ApiError unknown_view(ViewId view);
  static ApiError invalid(std::string text);
  static ApiError too_many_views() { return of(ApiErrorKind::TooManyViews); }
  static ApiError engine_stopped() { return of(ApiErrorKind::EngineStopped); }
  static ApiError timeout() { return of(ApiErrorKind::Timeout); }
  static ApiError no_data() { return of(ApiErrorKind::NoData); }
  static ApiError busy(uint32_t retry_after_us);

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

// A command refused because the shard's queue is full waits this long.
inline constexpr uint32_t kShardBusyRetryUs = 200;
// A command refused because the fundamentals hub's queue is full.
inline constexpr uint32_t kHubBusyRetryUs = 1000;

// The variant's name ("UnknownInstrument", ...).
const char* api_error_name(ApiErrorKind kind);
// The debug form, which is also the text shown to the user.
std::string api_error_debug(const ApiError& e);
// A text in debug notation: double quotes, with quotes, backslashes and control
// characters (C0, DEL and C1) escaped so the form stays on one line; with
// `escape_invisible` also the format characters and separators that print as nothing.
std::string debug_quoted(std::string_view s, bool escape_invisible = false);
inline std::string api_error_text(const ApiError& e) {
  return api_error_debug(e);
}

// What a view shows: one instrument, or for kinds 4 and 5 a list of them.
struct ViewSpec {
  uint8_t kind = 0;  // 1 to 9
  InstrumentId instrument = 0;
  std::vector<InstrumentId> instruments;  // kinds 4 and 5
};

// The instruments a view's description names.
std::vector<InstrumentId> view_spec_instruments(const ViewSpec& spec);

// The other order of the group of order `id`: the first record, from the
// start, whose id differs and whose group link equals that order's link; none
// when the order is not found or belongs to no group. `id_of(r)` gives a
// record's order id, `group_of(r)` its group link (std::optional).
template <typename Record, typename IdOf, typename GroupOf>
const Record* find_sibling_leg(const std::vector<Record>& records, uint64_t id, IdOf id_of, GroupOf group_of) {
  const Record* self = nullptr;
  for (const Record& r : records) {
    if (id_of(r) == id) {
      self = &r;
      break;
    }
  }
  if (self == nullptr) return nullptr;
  const auto group = group_of(*self);
  if (!group.has_value()) return nullptr;
  for (const Record& r : records) {
    if (id_of(r) != id && group_of(r) == group) return &r;
  }
  return nullptr;
}

}  // namespace qx::core
