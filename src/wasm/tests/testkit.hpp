#pragma once
// Building script modules for tests: WebAssembly text through wabt's wat2wasm,
// the host's custom sections appended by hand, and the golden module of the ABI.
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wasm/instance.hpp"
#include "wasm/module.hpp"

namespace qx::wasm::test {

using Bytes = std::vector<uint8_t>;

// Assembles WebAssembly text; an assembler failure fails the test (naming wabt when it is missing).
Bytes wat(const std::string& text);

void put_leb(Bytes& out, uint64_t v);
// Appends a custom section with a raw payload after the name.
void put_custom(Bytes& out, const std::string& name, const std::string& payload);
// Module bytes with `qx.meta` = meta and (unless none) `qx.lines` = lines appended.
Bytes with_sections(Bytes wasm, const std::string& meta, std::optional<std::string> lines = std::string(1, '\0'));

// A valid manifest: kind strategy, the host's layout, and `extra` members (",..." text) in front.
std::string meta(const std::string& extra = "");

// A module with every export the ABI needs; each piece may be replaced.
struct ScriptWat {
  std::string imports;
  std::string memory = "5 512";
  std::string init = "i32.const 0";
  std::string bar = "i32.const 0";
  std::string event = "i32.const 0";
  std::string timer = "i32.const 0";
  std::string extra;  // more module fields
  std::string text() const;
};

// Assembles `w`, appends the sections, loads it; a refusal fails the test.
std::shared_ptr<const ScriptModule> load(const ScriptWat& w, const std::string& meta_text = meta(),
                                         std::optional<std::string> lines = std::string(1, '\0'));
// The load error text of a module that must be refused.
std::string refusal(const Bytes& bytes);
// A new instance with the strategy limits (or `limits`); failure fails the test.
std::unique_ptr<ScriptInstance> instance(const std::shared_ptr<const ScriptModule>& m,
                                         InstanceLimits limits = kStrategyLimits, std::vector<double> inputs = {});

// The golden module's bytes; with edits, every occurrence of each `from` in the
// WebAssembly text is replaced by its `to` first.
using Edits = std::vector<std::pair<std::string, std::string>>;
Bytes golden(const Edits& edits = {});
// The golden module with its order request writing zeros, not NaN, into the
// fields it does not give (the rule the compiler and the host follow).
// The golden manifest text (compact), with `from` replaced by `to`.
std::string golden_meta(const std::string& from = "", const std::string& to = "");
// Replaces the first occurrence of `from` by `to` in the bytes; fails the test when absent.
Bytes splice(Bytes b, const Bytes& from, const Bytes& to);

}  // namespace qx::wasm::test

namespace qx::wasm::test {

// Hooks answering price queries with price × 2 and serving one sequence of
// `items` records whose first field is the item number.
struct FakeHooks : ScriptHooks {
  uint32_t items = 0;
  uint32_t at_price_calls = 0, seq_calls = 0;
  bool throw_in_at_price = false;
  double at_price(int32_t, double price) override;
  SeqPage seq(int32_t query, int32_t from, std::span<uint8_t> dest, uint32_t capacity) override;
};

// Rewrites the local declarations of defined function `defined` to one declaration of `count` i64 locals.
Bytes with_locals(const Bytes& module, uint32_t defined, uint32_t count);

template <class T>
T load_at(std::span<const uint8_t> mem, size_t at) {
  T v;
  std::memcpy(&v, mem.data() + at, sizeof v);
  return v;
}
template <class T>
void store_at(std::span<uint8_t> mem, size_t at, T v) {
  std::memcpy(mem.data() + at, &v, sizeof v);
}

}  // namespace qx::wasm::test
