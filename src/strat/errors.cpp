/*
 * Turns the runtime's error structs into nested text, variant name outside and payload in
 * parentheses. Each function switches on the error's kind and reads the payload that belongs to
 * it, so a payload left over for another kind never shows. The calls follow the nesting of the
 * structs: a script control error hands its core error down, that one its feature error, and that
 * one its bar spec. Nothing is kept between calls.
 */
#include "strat/errors.hpp"

namespace qx::strat {
namespace {

std::string wrap(const char* name, const std::string& inner) {
  return std::string(name) + "(" + inner + ")";
}

}  // namespace

std::string bar_spec_text(const BarSpec& s) {
  // Indexed by the numeric value of the kind, so the names must stay in the enum's order and a new
  // kind needs its name here.
  static const char* kNames[] = {"Time",  "Tick", "Volume",      "Delta",  "Range",
                                 "Renko", "Kagi", "PointFigure", "Second", "Nanos"};
  const char* name = kNames[size_t(s.kind)];
  switch (s.kind) {
    case BarSpec::Kind::Volume:
    case BarSpec::Kind::Delta:
      // The payload is stored unsigned; the cast brings the sign back, so a stored 2^64 - 5 prints
      // as -5.
      return wrap(name, std::to_string(int64_t(s.a)));
    case BarSpec::Kind::PointFigure:
      return wrap(name, std::to_string(uint32_t(s.a)) + ", " + std::to_string(s.b));
    case BarSpec::Kind::Nanos:
      return wrap(name, std::to_string(s.a));
    default:
      // Prints the low 32 bits of the payload, as in "Tick(100)".
      return wrap(name, std::to_string(uint32_t(s.a)));
  }
}

std::string feature_error_text(const FeatureError& e) {
  switch (e.kind) {
    case FeatureError::Kind::Bars:
      // Gives "Bars(InvalidSpec)", or "Bars(Unsupported(Range(8)))" with the spec nested inside.
      return wrap("Bars", e.bars.kind == BarsError::Kind::InvalidSpec
                              ? "InvalidSpec"
                              : wrap("Unsupported", bar_spec_text(e.bars.spec)));
    case FeatureError::Kind::TooManyFrames:
      return "TooManyFrames";
    case FeatureError::Kind::UnknownFrame:
      return wrap("UnknownFrame", wrap("FrameId", std::to_string(e.frame)));
    case FeatureError::Kind::Spec:
      return wrap("Spec", wrap("SpecError", core::debug_quoted(e.spec)));
  }
  // Reached only when the kind holds a value outside the enum.
  return "";
}

std::string strategy_core_error_text(const StrategyCoreError& e) {
  switch (e.kind) {
    case StrategyCoreError::Kind::Backend:
      return wrap("Backend", core::api_error_debug(e.backend));
    case StrategyCoreError::Kind::UnknownInstance:
      return wrap("UnknownInstance", wrap("InstanceId", std::to_string(e.instance)));
    case StrategyCoreError::Kind::MissingStrategyParams:
      return "MissingStrategyParams";
    case StrategyCoreError::Kind::InstrumentBusy:
      return "InstrumentBusy";
    case StrategyCoreError::Kind::Features:
      return wrap("Features", feature_error_text(e.features));
  }
  return "";
}

std::string script_control_error_text(const ScriptControlError& e) {
  switch (e.kind) {
    case ScriptControlError::Kind::Compile: {
      std::string list = "[";
      // An empty message list still gives "Compile([])".
      for (size_t i = 0; i < e.compile.size(); i++) list += (i ? ", " : "") + core::debug_quoted(e.compile[i]);
      return wrap("Compile", list + "]");
    }
    case ScriptControlError::Kind::Core:
      return wrap("Core", strategy_core_error_text(e.core));
    case ScriptControlError::Kind::UnknownScript:
      return wrap("UnknownScript", wrap("ScriptId", std::to_string(e.script)));
    case ScriptControlError::Kind::NoDraft:
      return "NoDraft";
  }
  return "";
}

}  // namespace qx::strat
