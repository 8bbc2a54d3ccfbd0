#pragma once
// Runs one function of an IrModule over rows of arguments on three engines (the IR
// interpreter, our WebAssembly engine, Node's WebAssembly) and gives each result as
// text ("f64:<bits>", "i32:<bits>", "none", "trap"), NaNs as "f64:nan" since
// WebAssembly leaves their sign and payload open.
#include <cstdint>
#include <string>
#include <vector>

#include "script/ir/interp.hpp"
#include "script/ir/ir.hpp"

namespace qx::script::test {

using Row = std::vector<IrValue>;

std::string value_text(ValType t, std::uint64_t bits);
// Index of the function named `name` (imports counted), or -1.
std::int64_t function_index(const IrModule& m, const std::string& name);

std::vector<std::string> run_ir(const IrModule& m, const std::string& fn, const std::vector<Row>& rows);
std::vector<std::string> run_engine(const IrModule& m, const std::string& fn, const std::vector<Row>& rows);
// One function and its rows, for a batch run in one Node process.
struct Job {
  std::string fn;
  std::vector<Row> rows;
};
// Fails the running test (and returns empty lists) when node is missing.
std::vector<std::vector<std::string>> run_node(const IrModule& m, const std::vector<Job>& jobs);
std::vector<std::string> run_node(const IrModule& m, const std::string& fn, const std::vector<Row>& rows);
// Runs every job on the three engines and expects equal results; returns the interpreter's.
std::vector<std::vector<std::string>> expect_engines_agree(const IrModule& m, const std::vector<Job>& jobs);

// A scratch file path unique to this process.
std::string temp_path(const std::string& stem);
// Output of a shell command, with its exit status.
std::string run_command(const std::string& cmd, int* status = nullptr);
// The source folder (QX_SOURCE_DIR), failing the test when unset.
std::string source_dir();

}  // namespace qx::script::test
