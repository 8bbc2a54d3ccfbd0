#pragma once
// Errors of the strategy runtime. They have no messages of their own: the user
// sees their structural text, variant names with their payloads
// ("Core(UnknownInstance(InstanceId(7)))").
#include <cstdint>
#include <string>
#include <vector>

#include "core/api.hpp"

namespace qx::strat {

// A bar type as the feature context names it in its errors.
struct BarSpec {
  enum class Kind : uint8_t { Time, Tick, Volume, Delta, Range, Renko, Kagi, PointFigure, Second, Nanos };
  Kind kind = Kind::Time;
  uint64_t a = 0;  // the payload (signed for Volume and Delta)
  uint32_t b = 0;  // PointFigure's second value
};

struct BarsError {
  enum class Kind : uint8_t { Unsupported, InvalidSpec };
  Kind kind = Kind::InvalidSpec;
  BarSpec spec;  // Unsupported
};

struct FeatureError {
  enum class Kind : uint8_t { Bars, TooManyFrames, UnknownFrame, Spec };
  Kind kind = Kind::TooManyFrames;
  BarsError bars;      // Bars
  uint16_t frame = 0;  // UnknownFrame
  std::string spec;    // the bar type's text
};

using InstanceId = uint32_t;
using ScriptId = uint32_t;

struct StrategyCoreError {
  enum class Kind : uint8_t { Backend, UnknownInstance, MissingStrategyParams, InstrumentBusy, Features };
  Kind kind = Kind::MissingStrategyParams;
  core::ApiError backend;   // Backend
  InstanceId instance = 0;  // UnknownInstance
  FeatureError features;    // Features
};

// A core error of that kind with empty payloads.
inline StrategyCoreError core_error(StrategyCoreError::Kind kind) {
  StrategyCoreError e;
  e.kind = kind;
  return e;
}

struct ScriptControlError {
  enum class Kind : uint8_t { Compile, Core, UnknownScript, NoDraft };
  Kind kind = Kind::NoDraft;
  std::vector<std::string> compile;  // Compile
  StrategyCoreError core;            // Core
  ScriptId script = 0;               // UnknownScript
};

std::string bar_spec_text(const BarSpec& s);
std::string feature_error_text(const FeatureError& e);
// The structural text, also the display text.
std::string strategy_core_error_text(const StrategyCoreError& e);
std::string script_control_error_text(const ScriptControlError& e);

}  // namespace qx::strat
