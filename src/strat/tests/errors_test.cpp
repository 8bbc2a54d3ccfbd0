// Structural texts of the runtime's errors.
#include <gtest/gtest.h>

#include "strat/errors.hpp"

namespace qx::strat {
namespace {

// Builds error values by hand and compares their text exactly, so a change in names, brackets or
// escaping fails here. The errors nest: a script control error can carry a core error, which can
// carry a backend or feature error, and each layer wraps the text of the one inside it. The kind
// of each layer decides which of its other fields are printed.
TEST(StrategyErrors, StructuralTexts) {
  ScriptControlError no_draft;
  EXPECT_EQ(script_control_error_text(no_draft), "NoDraft");
  ScriptControlError unknown{ScriptControlError::Kind::UnknownScript, {}, {}, 3};
  EXPECT_EQ(script_control_error_text(unknown), "UnknownScript(ScriptId(3))");
  // Each message is quoted and escaped on its own, so quotes and newlines inside a message cannot
  // be mistaken for the list's own punctuation.
  ScriptControlError compile{ScriptControlError::Kind::Compile, {"line 3: a \"b\"", "x\ny"}, {}, 0};
  EXPECT_EQ(script_control_error_text(compile), "Compile([\"line 3: a \\\"b\\\"\", \"x\\ny\"])");
  // A C1 control (NEL) in a message is a control character too and is written as an escape.
  ScriptControlError c1{ScriptControlError::Kind::Compile, {"line 1: x\xC2\x85y"}, {}, 0};
  EXPECT_EQ(script_control_error_text(c1), "Compile([\"line 1: x\\u{85}y\"])");
  ScriptControlError core{ScriptControlError::Kind::Core, {}, {}, 0};
  core.core.kind = StrategyCoreError::Kind::UnknownInstance;
  core.core.instance = 7;
  EXPECT_EQ(script_control_error_text(core), "Core(UnknownInstance(InstanceId(7)))");
  StrategyCoreError busy;
  busy.kind = StrategyCoreError::Kind::Backend;
  busy.backend = core::ApiError::busy(250);
  EXPECT_EQ(strategy_core_error_text(busy), "Backend(Busy { retry_after_us: 250 })");
  StrategyCoreError frame;
  frame.kind = StrategyCoreError::Kind::Features;
  frame.features.kind = FeatureError::Kind::UnknownFrame;
  frame.features.frame = 2;
  EXPECT_EQ(strategy_core_error_text(frame), "Features(UnknownFrame(FrameId(2)))");
  // The same value is reused with the frame number still 2; the new kind makes the text follow the
  // bars error instead.
  frame.features.kind = FeatureError::Kind::Bars;
  frame.features.bars = {BarsError::Kind::Unsupported, {BarSpec::Kind::PointFigure, 3, 2}};
  EXPECT_EQ(strategy_core_error_text(frame), "Features(Bars(Unsupported(PointFigure(3, 2))))");
  // The parameter is stored unsigned, but a volume prints as signed while nanoseconds print the
  // full unsigned range.
  EXPECT_EQ(bar_spec_text({BarSpec::Kind::Volume, uint64_t(-5), 0}), "Volume(-5)");
  EXPECT_EQ(bar_spec_text({BarSpec::Kind::Nanos, UINT64_MAX, 0}), "Nanos(18446744073709551615)");
  FeatureError spec{FeatureError::Kind::Spec, {}, 0, "bad \"k\""};
  EXPECT_EQ(feature_error_text(spec), "Spec(SpecError(\"bad \\\"k\\\"\"))");
  StrategyCoreError missing;
  EXPECT_EQ(strategy_core_error_text(missing), "MissingStrategyParams");
}

}  // namespace
}  // namespace qx::strat
