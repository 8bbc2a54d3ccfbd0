#pragma once
// A batch for tests that write a lake through the real writer: fixed kind, checksum,
// content type and note; the caller adds definitions and rows.
#include <memory>
#include <string>
#include <string_view>

#include "macro/lake/write.hpp"

namespace qx::macro::test {

inline IngestBatch test_batch(std::string_view source, std::string_view url = "https://example.invalid/test") {
  IngestBatch b;
  b.source = std::string(source);
  b.kind = "test";
  b.url = std::string(url);
  b.checksum = "sha256:" + std::string(64, 'b');
  b.content_type = "application/json";
  b.note = "n";
  b.retrieved_at = 1000;
  return b;
}

inline SharedOrigin test_origin(const IngestBatch& b) {
  return std::make_shared<const ObservationOrigin>(ObservationOrigin{b.source, b.url, b.checksum});
}

}  // namespace qx::macro::test
