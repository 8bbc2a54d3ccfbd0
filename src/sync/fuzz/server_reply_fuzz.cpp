// Answers of a sync server are outside input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/backend.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  // A refused reply is fine; an accepted one must hold only headers with an allowed id and a
  // version of at least 1.
  if (auto list = qx::sync::server_list_from_reply(body))
    for (const auto& h : *list)
      if (!qx::sync::sync_item_kind(h.id) || h.version < 1) std::abort();
  (void)qx::sync::server_put_reply_header(body);
  return 0;
}
