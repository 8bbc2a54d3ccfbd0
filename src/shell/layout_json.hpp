#pragma once
// The stored form of a layout (layout.json, saved layouts, layouts in sync items
// and share links), the colour text "#RRGGBB[AA]", and whole-file reads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "shell/error.hpp"
#include "shell/layout.hpp"

namespace qx::shell {

// Reads a parsed document: strict, then normalised and validated.
ShellResult<DockLayout> layout_from_json(const core::JsonValue& doc);
// Reads a layout file (Io, Json with "trailing characters", or the errors of layout_from_json).
ShellResult<DockLayout> layout_read_file(const std::string& path);
// The document, members in their fixed order, kept members after the known ones. Does not validate.
core::JsonValue layout_to_json(const DockLayout& l);
// Pretty text of layout_to_json.
std::string layout_to_json_text(const DockLayout& l);
// Validates, then replaces the file in one step.
ShellResult<void> layout_write_file(const DockLayout& l, const std::string& path);

// "#RRGGBB" or "#RRGGBBAA" (either case) as RGBA8; none otherwise.
std::optional<uint32_t> color_from_hex(const core::JsonValue& v);
std::optional<uint32_t> color_from_text(std::string_view s);
// "#RRGGBB", with "AA" added when alpha is not 255.
std::string color_to_hex(uint32_t rgba);

// Reads a whole file as UTF-8 and parses one JSON value (white space around it allowed).
ShellResult<core::JsonValue> read_json_file(const std::string& path);
// Parses text holding one JSON value with only space, tab, line feed or carriage return around it.
ShellResult<core::JsonValue> parse_json_text(std::string_view text);

}  // namespace qx::shell
