#pragma once
// The hand-written golden script module, assembled for tests of the compiler
// and of the host: `abi_v2.wat` through wabt's `wat2wasm`, then the custom
// sections `qx.meta` (the compact text of `abi_v2.meta.json`) and `qx.lines`
// (no entries) appended after the data section, as the compiler places them.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace qx::script::test {

// The module bytes, or why they could not be made (a missing `wat2wasm` names
// the Debian package wabt). Needs QX_SOURCE_DIR (set by ctest).
std::expected<std::vector<std::uint8_t>, std::string> golden_module();

// One section of a module: its id, a custom section's name, its payload.
struct Section {
  std::uint8_t id;
  std::string name;  // custom sections only
  std::vector<std::uint8_t> payload;
};

// The sections of a module in file order, or where its framing breaks.
std::expected<std::vector<Section>, std::string> module_sections(const std::vector<std::uint8_t>& bytes);

// An unsigned LEB128 number at `p`, which moves past it.
std::uint64_t read_leb(const std::vector<std::uint8_t>& b, std::size_t& p);

// The compact form of a JSON text: every space, tab and line break outside
// strings removed.
std::string compact_json(const std::string& text);

// Output of a shell command; *status gets its exit status.
std::string run_command(const std::string& cmd, int* status);

// A scratch file path unique to this process.
std::string temp_path(const std::string& stem);

}  // namespace qx::script::test
