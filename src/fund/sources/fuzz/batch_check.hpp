#pragma once
// What every sources fuzzer checks of a batch: ids set, texts and bodies inside the batch.
#include <cstdint>
#include <cstdlib>

#include "core/fund.hpp"

namespace qx::fund {

inline void fuzz_check_batch(const core::FundBatch& batch) {
  for (const auto& e : batch.events) {
    if (e.id == 0) std::abort();
    if (uint64_t(e.text_off) + e.title_len + e.link_len > batch.text.size()) std::abort();
    if (uint64_t(e.body_off) + e.body_len > batch.body.size()) std::abort();
  }
}

}  // namespace qx::fund
