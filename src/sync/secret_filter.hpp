#pragma once
// What must never leave this computer: member names that look like credentials.
#include <string_view>

namespace qx::sync {

// True when the name, ASCII letters lower-cased, contains one of the credential words
// ("password", "token", "apikey", ...) anywhere: "apiKey", "x-api-key" and
// "refresh_token" count, "key" and "pwd" do not.
bool is_credential_key(std::string_view name);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool text_is_utf8(std::string_view s);

}  // namespace qx::sync
