/*
 * Each word of a command is quoted for the shell, the command runs through a pipe, and everything
 * it prints comes back as one string. The script is looked up in a folder under an environment
 * variable's path or, without one, a path set at build time. Problems are recorded as non-fatal
 * failures, so these helpers still return and the calling test goes on.
 */
#include "parquet/tests/peers.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace qx::parquet::test {

std::string node_tools_dir() {
  const char* src = std::getenv("QX_SOURCE_DIR");
  const std::filesystem::path dir = std::filesystem::path(src ? src : QX_PARQUET_SOURCE_ROOT) / "tools/parquet-readers";
  for (const char* m : {"hyparquet", "hyparquet-writer", "@duckdb/node-api"}) {
    if (!std::filesystem::exists(dir / "node_modules" / m))
      ADD_FAILURE() << "the Parquet tools are not installed (" << m << "): run bash scripts/setup";
  }
  return dir.string();
}

namespace {
// Single quotes stop the shell from expanding anything; a quote inside closes, escapes and reopens
// them, so a'b becomes 'a'\''b'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}
}  // namespace

std::string run_node(const std::string& script, const std::vector<std::string>& args) {
  std::string cmd = "node " + quoted(node_tools_dir() + "/" + script);
  for (const std::string& a : args) cmd += " " + quoted(a);
  // Error output joins the pipe so that the failure text below can show it.
  cmd += " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot start node";
    return {};
  }
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  const int status = ::pclose(p);
  if (status != 0) ADD_FAILURE() << "node " << script << " failed (status " << status << "): " << text.substr(0, 3000);
  return text;
}

TempDir::TempDir(bool in_memory) {
  std::string tmpl =
      in_memory && std::filesystem::is_directory("/dev/shm") ? "/dev/shm/qx_lake_XXXXXX" : "/tmp/qx_parquet_XXXXXX";
  const char* d = ::mkdtemp(tmpl.data());
  if (!d) ADD_FAILURE() << "mkdtemp failed";
  path = d ? d : "/tmp";
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace qx::parquet::test
