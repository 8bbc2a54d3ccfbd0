// Feeds arbitrary bytes to the Kraken decoder as text messages (split at
// newlines) through the fast path and through the general path alone; any
// difference in events or state, or any memory fault, is a finding. The sessions
// and routers are built once and reset before every input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "venue_kraken/tests/differential.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> msgs;
  std::string cur;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      msgs.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  msgs.push_back(cur);
  static qx::venue_kraken::test::DifferentialRig rig;
  const std::string diff = rig.run(msgs);
  if (!diff.empty()) {
    std::fprintf(stderr, "fast and general paths differ: %s\n", diff.c_str());
    std::abort();
  }
  return 0;
}
