#pragma once
// The one error type of the window shell model (layouts, settings, key map,
// templates, file writes) with the texts the user sees.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qx::shell {

// Deepest nesting of splits in one tree of a layout.
inline constexpr uint32_t kMaxSplitDepth = 32;
// Deepest nesting of arrays and objects in panel settings and kept members.
inline constexpr uint32_t kMaxJsonNesting = 48;

enum class ShellErrorKind : uint8_t {
  PanelNotFound = 0,
  DuplicateId = 1,
  InvalidId = 2,
  LastPanel = 3,
  SamePanel = 4,
  TooDeep = 5,
  Json = 6,
  Format = 7,
  Version = 8,
  InvalidName = 9,
  InvalidChord = 10,
  UnknownAction = 11,
  UnknownSetting = 12,
  InvalidValue = 13,
  InvalidLink = 14,
  Io = 15,
};

// A shell failure. Only the fields of its kind are meaningful.
struct ShellError {
  ShellErrorKind kind = ShellErrorKind::Io;
  uint64_t number = 0;  // PanelNotFound and DuplicateId: the id; Json: the byte position
  int64_t version = 0;  // Version: the number found
  std::string text;     // Json: message; Format: path; InvalidValue: key; the refused text, reason or I/O text
  std::string msg;      // Format and InvalidValue: the message

  static ShellError panel_not_found(uint64_t id) { return {ShellErrorKind::PanelNotFound, id, 0, {}, {}}; }
  static ShellError duplicate_id(uint64_t id) { return {ShellErrorKind::DuplicateId, id, 0, {}, {}}; }
  static ShellError invalid_id() { return {ShellErrorKind::InvalidId, 0, 0, {}, {}}; }
  static ShellError last_panel() { return {ShellErrorKind::LastPanel, 0, 0, {}, {}}; }
  static ShellError same_panel() { return {ShellErrorKind::SamePanel, 0, 0, {}, {}}; }
  static ShellError too_deep() { return {ShellErrorKind::TooDeep, 0, 0, {}, {}}; }
  static ShellError json(std::string msg, uint64_t pos) { return {ShellErrorKind::Json, pos, 0, std::move(msg), {}}; }
  static ShellError format(std::string path, std::string msg) {
    return {ShellErrorKind::Format, 0, 0, std::move(path), std::move(msg)};
  }
  static ShellError version_of(int64_t v) { return {ShellErrorKind::Version, 0, v, {}, {}}; }
  static ShellError of_text(ShellErrorKind k, std::string t) { return {k, 0, 0, std::move(t), {}}; }
  static ShellError invalid_value(std::string key, std::string msg) {
    return {ShellErrorKind::InvalidValue, 0, 0, std::move(key), std::move(msg)};
  }
  static ShellError io(std::string t) { return {ShellErrorKind::Io, 0, 0, std::move(t), {}}; }
  // The operating system's error as it reads it: "No such file or directory (os error 2)".
  static ShellError os(int err);

  friend bool operator==(const ShellError&, const ShellError&) = default;
};

template <class T>
using ShellResult = std::expected<T, ShellError>;

// The text shown to the user ("no panel with id 7", "invalid data at `values`: expected an object").
std::string shell_error_text(const ShellError& e);
// The form written to logs: the variant name and its payload.
std::string shell_error_debug(const ShellError& e);
// The variant's name ("PanelNotFound").
std::string_view shell_error_kind_name(ShellErrorKind k);

}  // namespace qx::shell
