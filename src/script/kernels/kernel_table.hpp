#pragma once
// The built-in indicators a script may call by name: what the checker and the
// lowering know of each kernel. The table is frozen: row numbers, names,
// parameter kinds and defaults never change once released.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qx::script {

// What a kernel parameter accepts.
enum class KernelParamKind : std::uint8_t {
  series = 0,     // a number that may change on every bar
  condition = 1,  // a true/false series (true when not 0)
  number = 2,     // a window length or count, fixed for the call
};

// A bar field a kernel reads without the script passing it.
enum class BarSeries : std::uint8_t { high = 0, low = 1, close = 2, volume = 3 };

// One parameter of a kernel, in call order.
struct KernelParam {
  std::string_view name;
  KernelParamKind kind = KernelParamKind::series;
  std::optional<double> default_value;  // what the argument takes when the call leaves it out
};

// One row of the kernel table.
struct KernelSpec {
  std::uint8_t row = 0;                 // position in `kernel_table()`
  std::string_view name;                // the script-level name
  std::span<const KernelParam> params;  // call order
  std::span<const BarSeries> implicit;  // bar series read without being passed, table order
  std::uint8_t outputs = 1;             // 1, 2 or 3 values
  std::uint8_t emitter = 0;             // which emitter writes its code (rows may share one)
};

inline constexpr std::size_t kKernelCount = 46;

// The 46 rows in row order.
std::span<const KernelSpec> kernel_table();

// The row whose name equals `name` byte for byte, or null.
const KernelSpec* kernel_lookup(std::string_view name);

}  // namespace qx::script
