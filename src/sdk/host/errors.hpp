#pragma once
// The panel interface's own vocabulary: the error of a panel operation with
// the plug-in errors and faults it can carry (each with its display text), and
// the key chord handed to panels with its parser.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/api.hpp"

namespace qx::sdk {

// A fault of a running plug-in module.
struct PluginFault {
  enum class Kind : uint8_t { Trap = 0, OutOfFuel, MemoryLimit, TooManyCalls, BadPointer, AllocFailed };
  Kind kind = Kind::Trap;
  std::string text;           // Trap
  uint64_t number = 0;        // OutOfFuel: budget per call; MemoryLimit: bytes
  std::string_view function;  // TooManyCalls, BadPointer: the host function's name (static text)

  static PluginFault trap(std::string text);
  static PluginFault out_of_fuel(uint64_t budget);
  static PluginFault memory_limit(uint64_t bytes);
  static PluginFault too_many_calls(std::string_view function);
  static PluginFault bad_pointer(std::string_view function);
  static PluginFault alloc_failed();
};
std::string plugin_fault_text(const PluginFault& f);

// Why a plug-in panel cannot run.
struct PluginError {
  enum class Kind : uint8_t {
    CannotRead = 0,
    InvalidModule,
    CannotLink,
    AbiError,
    RejectedSettings,
    Faulted,
    Disabled
  };
  Kind kind = Kind::Disabled;
  std::string text;   // CannotRead .. AbiError
  int32_t code = 0;   // RejectedSettings: what qx_init returned
  PluginFault fault;  // Faulted
};
std::string plugin_error_text(const PluginError& e);

// The error of a panel operation.
struct PanelError {
  enum class Kind : uint8_t { NotRegistered = 0, InvalidSettings, Plugin, Engine };
  Kind kind = Kind::InvalidSettings;
  std::string text;  // NotRegistered: the panel kind; InvalidSettings: the panel's message
  PluginError plugin;
  core::ApiError engine;

  static PanelError not_registered(std::string kind);
  static PanelError invalid_settings(std::string message);
  static PanelError of_plugin(PluginError e);
  static PanelError of_engine(core::ApiError e);
};
// "invalid settings: ...", "engine error: UnknownInstrument(InstrumentId(42))", ...
std::string panel_error_text(const PanelError& e);

// A key chord as panels receive it.
struct PanelKeyChord {
  std::array<char, 12> name{};  // canonical key name, zero-padded
  uint8_t mods = 0;             // Ctrl 1, Alt 2, Shift 4, Meta 8
  uint8_t len = 0;              // bytes of `name` in use, 1..12
  std::string_view key() const { return std::string_view(name.data(), len); }
  friend bool operator==(const PanelKeyChord&, const PanelKeyChord&) = default;
};

// "Ctrl+Alt+Up", "ctrl + alt + arrowup", "Ctrl++": the chord, or none for a
// text that is not one (callers then ignore the key press or shortcut).
std::optional<PanelKeyChord> parse_key_chord(std::string_view text);

}  // namespace qx::sdk
