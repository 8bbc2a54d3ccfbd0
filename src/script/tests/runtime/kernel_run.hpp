#pragma once
// Runs a kernel bar by bar the way a compiled script calls it: a module holding
// k_<name> and a driver `bar(numbers..., series...)` that clamps each number
// argument to [minimum, bound] and calls the kernel with its state regions.
#include <cstdint>
#include <string>
#include <vector>

#include "script/ir/ir.hpp"
#include "script/kernels/kernel_function.hpp"

namespace qx::script::test {

struct KernelCase {
  std::string name;
  std::vector<std::uint32_t> bounds;         // per number argument
  std::vector<std::vector<double>> numbers;  // per bar, per number argument
  std::vector<std::vector<double>> series;   // per bar, per series input (implicit last)
};

// Outputs per bar (outputs[bar][k]), plus the memory outside the call's state
// regions and the output cells, to show the kernel wrote nowhere else.
struct KernelRun {
  std::vector<std::vector<double>> outputs;
  std::vector<std::uint8_t> outside;
  bool trapped = false;
};

inline constexpr std::uint32_t kStateBase = 0x10000;

IrModule kernel_module(const KernelCase& c, KernelLayout* layout = nullptr);
KernelRun run_kernel_ir(const KernelCase& c);
KernelRun run_kernel_engine(const KernelCase& c);
// Output 1 per bar of each case, as text ("f64:<bits>", NaN as "f64:nan"), from
// one Node process running one module that holds every case (names distinct).
std::vector<std::vector<std::string>> run_kernels_node(const std::vector<KernelCase>& cases);

}  // namespace qx::script::test
