// accounts.json from arbitrary bytes: the reader never fails badly, every entry it keeps
// has an id and a venue, and what it keeps is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/accounts/accounts_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::app;
  const AccountsRead r = accounts_parse(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const AccountEntry& e : r.entries)
    if (e.id.empty() || e.venue.empty()) std::abort();
  const AccountsRead back = accounts_parse(accounts_text(r.entries));
  if (back.damaged || back.entries != r.entries) std::abort();
  return 0;
}
