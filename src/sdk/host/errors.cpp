/*
 * Builds the error values of panel and plug-in operations and turns them into display text. Each
 * factory sets the kind and just the fields that kind uses, leaving the others at their defaults,
 * and the text functions switch on the kind to pick the fields to read. The texts nest: a panel
 * error hands over to its plug-in error, which hands over to its fault. The chord parser at the
 * end converts the key map's result into the panels' own type.
 */
#include "sdk/host/errors.hpp"

#include "shell/keymap.hpp"

namespace qx::sdk {

PluginFault PluginFault::trap(std::string text) {
  PluginFault f;
  f.kind = Kind::Trap;
  f.text = std::move(text);
  return f;
}
PluginFault PluginFault::out_of_fuel(uint64_t budget) {
  PluginFault f;
  f.kind = Kind::OutOfFuel;
  f.number = budget;
  return f;
}
PluginFault PluginFault::memory_limit(uint64_t bytes) {
  PluginFault f;
  f.kind = Kind::MemoryLimit;
  f.number = bytes;
  return f;
}
PluginFault PluginFault::too_many_calls(std::string_view function) {
  PluginFault f;
  f.kind = Kind::TooManyCalls;
  // Stores a view, not a copy, so the characters must outlive the fault; a name built in a
  // temporary string would dangle.
  f.function = function;
  return f;
}
PluginFault PluginFault::bad_pointer(std::string_view function) {
  PluginFault f;
  f.kind = Kind::BadPointer;
  f.function = function;
  return f;
}
PluginFault PluginFault::alloc_failed() {
  PluginFault f;
  f.kind = Kind::AllocFailed;
  return f;
}

std::string plugin_fault_text(const PluginFault& f) {
  using K = PluginFault::Kind;
  // A new kind needs its own case here, otherwise its text comes out empty.
  switch (f.kind) {
    case K::Trap:
      return "trap: " + f.text;
    case K::OutOfFuel:
      return "out of fuel (budget " + std::to_string(f.number) + " per call)";
    case K::MemoryLimit:
      return "memory limit of " + std::to_string(f.number) + " bytes exceeded";
    case K::TooManyCalls:
      return "too many `" + std::string(f.function) + "` calls in one call";
    case K::BadPointer:
      return "`" + std::string(f.function) + "` got a pointer outside the plugin's memory";
    case K::AllocFailed:
      return "qx_alloc failed (no buffer for host data)";
  }
  return {};
}

std::string plugin_error_text(const PluginError& e) {
  using K = PluginError::Kind;
  switch (e.kind) {
    case K::CannotRead:
      return "cannot read plugin: " + e.text;
    case K::InvalidModule:
      return "invalid plugin module: " + e.text;
    case K::CannotLink:
      return "plugin cannot be linked: " + e.text;
    case K::AbiError:
      return "plugin ABI error: " + e.text;
    case K::RejectedSettings:
      return "plugin rejected its settings (qx_init returned " + std::to_string(e.code) + ")";
    case K::Faulted:
      // A memory_limit(65536) fault reads "plugin faulted: memory limit of 65536 bytes exceeded".
      return "plugin faulted: " + plugin_fault_text(e.fault);
    case K::Disabled:
      return "plugin is disabled";
  }
  return {};
}

// The parameter names the panel kind and goes into the text; the error's own tag is e.kind.
PanelError PanelError::not_registered(std::string kind) {
  PanelError e;
  e.kind = Kind::NotRegistered;
  e.text = std::move(kind);
  return e;
}
PanelError PanelError::invalid_settings(std::string message) {
  PanelError e;
  e.kind = Kind::InvalidSettings;
  e.text = std::move(message);
  return e;
}
PanelError PanelError::of_plugin(PluginError p) {
  PanelError e;
  e.kind = Kind::Plugin;
  e.plugin = std::move(p);
  return e;
}
PanelError PanelError::of_engine(core::ApiError a) {
  PanelError e;
  e.kind = Kind::Engine;
  e.engine = std::move(a);
  return e;
}

std::string panel_error_text(const PanelError& e) {
  using K = PanelError::Kind;
  switch (e.kind) {
    case K::NotRegistered:
      return "nothing registered under " + e.text;
    case K::InvalidSettings:
      return "invalid settings: " + e.text;
    case K::Plugin:
      // Passed on without a prefix, since each plug-in text already names the plugin.
      return plugin_error_text(e.plugin);
    case K::Engine:
      return "engine error: " + core::api_error_debug(e.engine);
  }
  return {};
}

// The key map's parser reads exactly the same texts into the same name,
// modifier bits and length; panels only need the value, not the reason.
std::optional<PanelKeyChord> parse_key_chord(std::string_view text) {
  auto c = shell::key_chord_parse(text);
  if (!c) return std::nullopt;
  PanelKeyChord k;
  // Copies the whole array, padding included, because chord equality compares all 12 bytes while
  // key() reads just the first len.
  k.name = c->name;
  k.mods = c->mods;
  k.len = c->len;
  return k;
}

}  // namespace qx::sdk
