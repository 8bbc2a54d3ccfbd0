// Stored texts and entries on arbitrary input: the v1 credential text, chunked heads,
// keys and their target names.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "keychain/format.hpp"
#include "keychain/key.hpp"

using namespace qx::keychain;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto cred = venue_credential_from_text(text)) {
    // What was read writes back (when every value is writable) and reads back the same.
    if (auto written = venue_credential_to_text(*cred)) {
      auto again = venue_credential_from_text(*written);
      if (!again || *again != *cred) __builtin_trap();
    }
  }
  if (auto head = decode_chunked_head({data, size})) {
    const auto bytes = encode_chunked_head(*head);
    if (std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()) != text) __builtin_trap();
  }
  if (keychain_check_key(text)) {
    const std::string target = keychain_target_name(text);
    for (const char c : target.substr(8))
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '.' || c == '_' ||
            c == '%'))
        __builtin_trap();
  }
  (void)chunk_name_generation(text);
  return 0;
}
