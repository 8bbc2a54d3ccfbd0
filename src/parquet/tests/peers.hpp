#pragma once
// Runs the outside Parquet tools under Node (tools/parquet-readers) for the tests.
#include <string>
#include <vector>

namespace qx::parquet::test {

// The folder of the Node tools; fails the calling test when their modules are missing.
std::string node_tools_dir();
// Runs `node <script> <args>` in the tools folder and returns its standard output; a
// failure to start or a non-zero exit fails the calling test.
std::string run_node(const std::string& script, const std::vector<std::string>& args);
// A fresh temporary folder, removed by the destructor; in memory (/dev/shm) when
// asked and available, for tests that flush many small files.
struct TempDir {
  explicit TempDir(bool in_memory = false);
  ~TempDir();
  std::string path;
};

}  // namespace qx::parquet::test
