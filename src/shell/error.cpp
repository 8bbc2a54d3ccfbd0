/*
 * Turns a ShellError into words, in two independent forms: the sentence for the user and the
 * variant-like form for logs. Both switch on the kind and read just the fields that kind fills, so
 * a new kind needs its place in the name table and in both switches. Errors from system calls
 * enter through the errno conversion, which stores finished text that the user form returns
 * unchanged.
 */
#include "shell/error.hpp"

#include <cstring>
#include <string>

namespace qx::shell {

ShellError ShellError::os(int err) {
  return io(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

// The table is indexed by the enum's number, so its order must follow ShellErrorKind: Io is 15 and
// sits last of the 16 names. A number past the end, such as 16, reads as "Io".
std::string_view shell_error_kind_name(ShellErrorKind k) {
  static constexpr std::string_view kNames[] = {"PanelNotFound",  "DuplicateId",  "InvalidId",    "LastPanel",
                                                "SamePanel",      "TooDeep",      "Json",         "Format",
                                                "Version",        "InvalidName",  "InvalidChord", "UnknownAction",
                                                "UnknownSetting", "InvalidValue", "InvalidLink",  "Io"};
  const auto i = static_cast<size_t>(k);
  return i < std::size(kNames) ? kNames[i] : std::string_view("Io");
}

std::string shell_error_text(const ShellError& e) {
  switch (e.kind) {
    case ShellErrorKind::PanelNotFound:
      return "no panel with id " + std::to_string(e.number);
    case ShellErrorKind::DuplicateId:
      return "panel id " + std::to_string(e.number) + " is already used";
    case ShellErrorKind::InvalidId:
      return "panel ids must be in 1..=i64::MAX";
    case ShellErrorKind::LastPanel:
      return "the main window must keep at least one panel";
    case ShellErrorKind::SamePanel:
      return "cannot dock a panel onto itself";
    case ShellErrorKind::TooDeep:
      return "splits cannot be nested more than " + std::to_string(kMaxSplitDepth) + " deep";
    case ShellErrorKind::Json:
      return "JSON error at byte " + std::to_string(e.number) + ": " + e.text;
    case ShellErrorKind::Format:
      return "invalid data at `" + e.text + "`: " + e.msg;
    case ShellErrorKind::Version:
      return "unsupported file version " + std::to_string(e.version) + " (expected 1)";
    case ShellErrorKind::InvalidName:
      return "invalid name " + e.text;
    case ShellErrorKind::InvalidChord:
      return "invalid key chord " + e.text;
    case ShellErrorKind::UnknownAction:
      return "unknown action " + e.text;
    case ShellErrorKind::UnknownSetting:
      return "unknown setting " + e.text;
    case ShellErrorKind::InvalidValue:
      return "invalid value for " + e.text + ": " + e.msg;
    case ShellErrorKind::InvalidLink:
      return "invalid template link: " + e.text;
    case ShellErrorKind::Io:
      return e.text;
  }
  // Every enumerator returns inside the switch; only a value outside the enum gets here.
  return e.text;
}

namespace {
// Puts a backslash before a quote or backslash so the end of the text stays recognisable: a"b
// becomes "a\"b".
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}
}  // namespace

std::string shell_error_debug(const ShellError& e) {
  std::string out(shell_error_kind_name(e.kind));
  switch (e.kind) {
    case ShellErrorKind::PanelNotFound:
    case ShellErrorKind::DuplicateId:
      return out + "(" + std::to_string(e.number) + ")";
    case ShellErrorKind::InvalidId:
    case ShellErrorKind::LastPanel:
    case ShellErrorKind::SamePanel:
    case ShellErrorKind::TooDeep:
      return out;
    // The Json kind keeps its message in text, not in msg.
    case ShellErrorKind::Json:
      return out + "(JsonError { msg: " + quoted(e.text) + ", pos: " + std::to_string(e.number) + " })";
    case ShellErrorKind::Format:
      return out + " { path: " + quoted(e.text) + ", msg: " + quoted(e.msg) + " }";
    case ShellErrorKind::InvalidValue:
      return out + " { key: " + quoted(e.text) + ", msg: " + quoted(e.msg) + " }";
    case ShellErrorKind::Version:
      return out + "(" + std::to_string(e.version) + ")";
    // Kinds whose whole payload is text end here, Io among them; a new kind with other fields
    // would lose them in the log without its own case.
    default:
      return out + "(" + quoted(e.text) + ")";
  }
}

}  // namespace qx::shell
