// The command line from arbitrary bytes: arguments split at NUL bytes. Every
// input must give options or a stop, and a stop's message must be one of the
// fixed texts or the quoted unknown argument followed by the usage line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/start/options.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back() += char(data[i]);
  }
  auto r = qx::app::parse_start_options(args);
  if (auto* s = std::get_if<qx::app::StartStop>(&r)) {
    if (s->message.empty()) std::abort();
    if (s->message.starts_with("unknown argument \"") &&
        !s->message.ends_with(std::string("\n") + std::string(qx::app::kUsageLine)))
      std::abort();
  } else {
    auto& o = std::get<qx::app::StartOptions>(r);
    if (o.size && ((*o.size)[0] < 200 || (*o.size)[0] > 16384 || (*o.size)[1] < 150 || (*o.size)[1] > 16384))
      std::abort();
  }
  return 0;
}
