// What the lowering's run tests share: compiling a script to a module,
// checking modules with wabt's strict feature set, running one under our
// host and the same runs under Node's WebAssembly, and the out-buffer of
// each call as one line "status hex" that both sides write alike.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "script/front.hpp"
#include "wasm/instance.hpp"

namespace qx::script::lower::harness {

using Bytes = std::vector<uint8_t>;

struct Compiled {
  std::string source;
  FrontResult front;
  Bytes bytes;  // empty when the script did not check or lower
};

// Checks and lowers; a diagnostic or a refusal fails the calling test.
Compiled compile(const std::string& src, bool debug = false);

std::vector<double> input_defaults(const CheckedScript& c);

// One bar call: its phase, the bar values the host puts in the context and
// the bar flags word.
struct Bar {
  int phase;
  double open, high, low, close, volume;
  uint32_t flags = 0;
};

// Puts the bar's values and the tick size in the instance's context.
void put_bar(wasm::ScriptInstance& in, const Bar& b, double tick);

// The status a run writes for a call: 0, -3 for the loop limit, 99 for any other stop.
int status_of(const std::expected<void, wasm::ScriptFault>& called);

// "status hex": the out-buffer's header words and records, a space, then the text bytes used.
std::string call_line(int status, std::span<const uint8_t> mem);

std::string write_temp(const Bytes& bytes, const std::string& stem);

// wabt's output over every module: empty when each validates with the strict
// feature set (bulk memory and saturating conversions only) and has no table.
std::string wabt_strict(const std::vector<Compiled>& modules);

// JavaScript for Node: `bars` as an array of [phase, open, high, low, close,
// volume, flags]; statements setting the context from bar `b` of an instance
// `e`; and a function `dump(e, st)` giving a call's line (as call_line does)
// and clearing the out-buffer header.
std::string node_bars(std::span<const Bar> bars);
std::string node_put_bar(double tick);
extern const char* const kNodeDump;

// Runs the script in one Node process; its output is one run after another,
// each ended by a line "end". The files in `remove` are removed afterwards.
std::vector<std::string> node_runs(const std::string& js, const std::vector<std::string>& remove);

}  // namespace qx::script::lower::harness
