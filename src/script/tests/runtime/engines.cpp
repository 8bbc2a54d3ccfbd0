/*
 * Runs functions of an IR module on three engines, the IR interpreter, wasm_engine and Node, and
 * renders each result as text so that the three can be compared as strings. Work arrives as jobs,
 * each a function name with argument rows, and an engine runs all jobs in order on one machine or
 * instance, so state left by one row is seen by the next. Node is reached through a shell command
 * and temporary files. The comparison reports differences as test failures and hands back the
 * interpreter's results.
 */
#include "script/tests/runtime/engines.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "script/emit/mini_module.hpp"
#include "wasm_engine/wasm_engine.hpp"

namespace qx::script::test {

// Renders the exact bits in hex, so 0.0 and -0.0 stay different. An i32 uses only the low 32 bits,
// which makes anything in the upper half irrelevant.
std::string value_text(ValType t, std::uint64_t bits) {
  char buf[40];
  switch (t) {
    case ValType::I32:
      std::snprintf(buf, sizeof buf, "i32:%x", unsigned(std::uint32_t(bits)));
      return buf;
    case ValType::I64:
      std::snprintf(buf, sizeof buf, "i64:%llx", (unsigned long long)bits);
      return buf;
    case ValType::F64: {
      double d = std::bit_cast<double>(bits);
      // Only NaN differs from itself. All NaNs share one text because engines may produce
      // different sign and payload bits.
      if (d != d) return "f64:nan";
      std::snprintf(buf, sizeof buf, "f64:%llx", (unsigned long long)bits);
      return buf;
    }
    case ValType::none:
      break;
  }
  return "none";
}

// Gives the index in the WebAssembly function space, where imports come first: with 2 imports, the
// first defined function has index 2. An unknown name gives -1.
std::int64_t function_index(const IrModule& m, const std::string& name) {
  for (std::size_t i = 0; i < m.functions.size(); ++i)
    if (m.functions[i].name == name) return std::int64_t(i + m.imports.size());
  return -1;
}

namespace {
// The caller owns the machine, so its state carries over between rows and between successive
// calls. A failed call becomes "trap" and a call without a result "none", the same words the other
// engine path uses.
std::vector<std::string> run_ir_on(IrMachine& mc, const IrModule& m, const std::string& fn,
                                   const std::vector<Row>& rows) {
  std::vector<std::string> out;
  auto idx = function_index(m, fn);
  for (const Row& r : rows) {
    auto res = interp_call(mc, m, std::uint32_t(idx), r);
    if (!res)
      out.push_back("trap");
    else if (!*res)
      out.push_back("none");
    else
      out.push_back(value_text((*res)->type, (*res)->bits));
  }
  return out;
}
}  // namespace

// Each call starts from a new machine; only the rows within it share state.
std::vector<std::string> run_ir(const IrModule& m, const std::string& fn, const std::vector<Row>& rows) {
  IrMachine mc = ir_machine_for(m);
  return run_ir_on(mc, m, fn, rows);
}

namespace {
wasm_engine::Value to_engine(const IrValue& v) {
  switch (v.type) {
    case ValType::I32:
      return wasm_engine::Value::i32(v.as_i32());
    case ValType::I64:
      return wasm_engine::Value::i64(v.as_i64());
    // The remaining case passes the raw bits as F64, so a NaN payload or a negative zero is not
    // changed by a conversion.
    default:
      return {wasm_engine::ValType::F64, v.bits};
  }
}
}  // namespace

namespace {
// Runs the jobs in order on one instance, so memory carries from job to job as in Node.
std::vector<std::vector<std::string>> run_engine_jobs(const IrModule& m, const std::vector<Job>& jobs) {
  namespace we = wasm_engine;
  // Sized before anything can fail, so callers may index it by job even after an early return.
  std::vector<std::vector<std::string>> all(jobs.size());
  auto bytes = build_ir_module(m);
  auto mod = we::Module::compile(bytes);
  EXPECT_TRUE(mod.has_value()) << (mod ? "" : we::error_text(mod.error()));
  if (!mod) return all;
  we::Store store;
  store.set_fuel_metering(false);
  auto inst = we::Linker{}.instantiate(store, *mod);
  EXPECT_TRUE(inst.has_value());
  if (!inst) return all;
  std::vector<we::Value> args;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    we::Function* f = (*inst)->func(jobs[j].fn);
    EXPECT_NE(f, nullptr) << jobs[j].fn;
    // The job keeps an empty list, which the comparison shows as "?" for its rows.
    if (!f) continue;
    // function_index counts imports, so they are subtracted again to index m.functions. The
    // declared result type selects the text form of the raw bits.
    ValType result = m.functions[std::size_t(function_index(m, jobs[j].fn)) - m.imports.size()].result;
    for (const Row& r : jobs[j].rows) {
      args.clear();
      for (const IrValue& v : r) args.push_back(to_engine(v));
      auto res = store.call(f, args);
      if (!res)
        all[j].push_back("trap");
      else if (res->empty())
        all[j].push_back("none");
      else
        all[j].push_back(value_text(result, (*res)[0].bits));
    }
  }
  return all;
}
}  // namespace

std::vector<std::string> run_engine(const IrModule& m, const std::string& fn, const std::vector<Row>& rows) {
  return run_engine_jobs(m, {{fn, rows}})[0];
}

// The process id keeps test processes that run at the same time apart; the stem has to separate
// files within one process.
std::string temp_path(const std::string& stem) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/qx_script_" + std::to_string(::getpid()) + "_" + stem;
}

// Runs a shell command and returns its standard output. The status is the raw waitpid value, not
// the exit code, so callers should only compare it with zero; it stays -1 if the spawn fails.
std::string run_command(const std::string& cmd, int* status) {
  // posix_spawn rather than popen: forking a sanitizer-instrumented test process
  // copies its large mappings and costs far more than the command itself.
  static int serial = 0;
  std::string out_file = temp_path("cmd" + std::to_string(serial++) + ".out");
  // The parentheses apply the redirection to the whole command, even one made of several parts.
  // Standard error is captured only if the command redirects it itself.
  std::string full = "(" + cmd + ") > '" + out_file + "'";
  const char* argv[] = {"/bin/sh", "-c", full.c_str(), nullptr};
  pid_t pid = 0;
  int rc = -1;
  if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0)
    ::waitpid(pid, &rc, 0);
  if (status) *status = rc;
  // One read of the whole output: character-wise stream iteration costs seconds on
  // the large reference outputs in an unoptimised build.
  std::ifstream in(out_file, std::ios::binary | std::ios::ate);
  // The stream was opened at its end, so tellg is the file size. A file that cannot be opened
  // gives an empty string.
  std::string out(in ? std::size_t(in.tellg()) : 0, '\0');
  in.seekg(0);
  in.read(out.data(), std::streamsize(out.size()));
  out.resize(std::size_t(in.gcount()));
  std::remove(out_file.c_str());
  return out;
}

std::string source_dir() {
  const char* s = std::getenv("QX_SOURCE_DIR");
  EXPECT_NE(s, nullptr) << "QX_SOURCE_DIR is not set (run the tests through ctest)";
  return s ? s : ".";
}

// Writes the module and all rows to temporary files, runs them in one Node process and sorts the
// printed lines back into jobs. Without a working node the test fails and every job gets an empty
// list.
std::vector<std::vector<std::string>> run_node(const IrModule& m, const std::vector<Job>& jobs) {
  int st = 0;
  run_command("node --version", &st);
  EXPECT_EQ(st, 0) << "node is missing: install the Debian package nodejs";
  if (st != 0) return std::vector<std::vector<std::string>>(jobs.size());
  auto bytes = build_ir_module(m);
  std::string wasm = temp_path("node.wasm"), rows_file = temp_path("node.rows");
  std::ofstream(wasm, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  {
    // The enclosing block closes this stream, and so flushes the rows, before Node reads the file.
    std::ofstream rf(rows_file);
    for (const Job& job : jobs) {
      ValType result = m.functions[std::size_t(function_index(m, job.fn)) - m.imports.size()].result;
      // A job starts with "@name type", followed by one line per row. The date 1970, 1, 1 as i64
      // values is written as "i64:7b2 i64:1 i64:1".
      rf << '@' << job.fn << ' '
         << (result == ValType::I32   ? "i32"
             : result == ValType::I64 ? "i64"
             : result == ValType::F64 ? "f64"
                                      : "none")
         << '\n';
      for (const Row& r : job.rows) {
        for (std::size_t i = 0; i < r.size(); ++i) {
          const char* t = r[i].type == ValType::I32 ? "i32" : r[i].type == ValType::I64 ? "i64" : "f64";
          std::uint64_t b = r[i].type == ValType::I32 ? std::uint32_t(r[i].bits) : r[i].bits;
          char buf[48];
          std::snprintf(buf, sizeof buf, "%s%s:%llx", i ? " " : "", t, (unsigned long long)b);
          rf << buf;
        }
        // A lone "-" stands for a row without arguments, so the row still has visible content.
        rf << (r.empty() ? "-\n" : "\n");
      }
    }
  }
  std::string text = run_command(
      "node '" + source_dir() + "/src/script/tests/runtime/run_engines.js' '" + wasm + "' '" + rows_file + "'", &st);
  std::remove(wasm.c_str());
  std::remove(rows_file.c_str());
  EXPECT_EQ(st, 0) << text;
  std::vector<std::vector<std::string>> out(jobs.size());
  // Output lines are matched to jobs purely by count: once a job has as many results as rows, the
  // next line belongs to the next job. A missing line therefore shifts all later results.
  std::size_t pos = 0, job = 0;
  while (pos < text.size() && job < jobs.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    // Formatting the bits again gives NaN its common text: f64:7ff8000000000000 becomes f64:nan.
    if (line.starts_with("f64:")) line = value_text(ValType::F64, std::stoull(line.substr(4), nullptr, 16));
    out[job].push_back(line);
    if (out[job].size() == jobs[job].rows.size()) ++job;
    pos = nl + 1;
  }
  return out;
}

std::vector<std::string> run_node(const IrModule& m, const std::string& fn, const std::vector<Row>& rows) {
  return run_node(m, std::vector<Job>{{fn, rows}})[0];
}

// Runs the same jobs on all three engines and adds a failure for each differing row. The
// interpreter's results come back even when the engines disagree, one entry per row, so callers
// can index them by row.
std::vector<std::vector<std::string>> expect_engines_agree(const IrModule& m, const std::vector<Job>& jobs) {
  auto node = run_node(m, jobs);
  auto engine = run_engine_jobs(m, jobs);
  // One machine serves all jobs, matching the single instance used by the other engine.
  IrMachine mc = ir_machine_for(m);
  std::vector<std::vector<std::string>> all;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    const Job& job = jobs[j];
    auto ir = run_ir_on(mc, m, job.fn, job.rows);
    const auto& eng = engine[j];
    EXPECT_EQ(node[j].size(), job.rows.size()) << job.fn;
    int shown = 0;
    // Stops comparing a job after ten differences, which keeps a broken function from flooding the
    // log.
    for (std::size_t i = 0; i < job.rows.size() && shown < 10; ++i) {
      std::string args;
      for (const IrValue& v : job.rows[i]) args += value_text(v.type, v.bits) + " ";
      // The size checks come first because a failed engine run may have returned fewer results
      // than there are rows.
      bool same = i < eng.size() && i < node[j].size() && ir[i] == eng[i] && ir[i] == node[j][i];
      if (!same) {
        ++shown;
        ADD_FAILURE() << job.fn << "(" << args << "): ir " << ir[i] << " engine " << (i < eng.size() ? eng[i] : "?")
                      << " node " << (i < node[j].size() ? node[j][i] : "?");
      }
    }
    all.push_back(std::move(ir));
  }
  return all;
}

}  // namespace qx::script::test
