// The program's entry: removes the GPU loader variables, checks and collects
// the arguments and runs the application; the process ends with its code
// without waiting for threads that are still finishing.
#include <unistd.h>
#include <cstdio>
#include <string>
#include <vector>

#include "app/start/app_run.hpp"
#include "app/start/options.hpp"

int main(int argc, char** argv) {
  qx::app::remove_loader_variables();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (!qx::app::valid_utf8(argv[i])) {
      std::fprintf(stderr, "argument %d is not valid UTF-8\n", i);
      return 101;
    }
    args.emplace_back(argv[i]);
  }
  const int code = qx::app::app_run(args);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}
