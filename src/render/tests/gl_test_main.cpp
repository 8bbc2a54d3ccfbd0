// Entry point of every test binary that drives the GPU through Mesa.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// The Mesa driver's worker threads crash the leak checker's thread tracer at exit, and the
// driver's own allocations would be reported from an unloaded module: leak checking is off
// for these binaries (address and undefined-behaviour checks stay on). A test run may set
// ASAN_OPTIONS=detect_leaks=1, which outranks these defaults, so main also leaves through
// _Exit, which skips the exit-time leak check.
extern "C" const char* __lsan_default_options() {
  return "detect_leaks=0";
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(rc);
}
