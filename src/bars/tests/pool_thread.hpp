#pragma once
// Runs a test body on a thread of its own with a buffer pool installed, so that
// what the aggregations ask of the pool (misses, announced buffers) can be read.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "core/paged_pool.hpp"

namespace qx::bars::test {

// Buffers announced to the pool and not yet taken, over every class.
inline uint64_t pool_announced(const core::BufferPool& pool) {
  uint64_t n = 0;
  for (uint32_t c = 0; c < core::kPoolClassCount; ++c) n += pool.class_info(static_cast<uint8_t>(c)).reserved;
  return n;
}

// body(pool) runs on a new thread that owns a fresh pool; everything the body
// creates must be gone when it returns.
template <class Body>
void on_pool_thread(Body body) {
  core::PoolProvisioner prov;
  std::thread owner([&] {
    ASSERT_TRUE(core::pool_install(prov.new_pool()));
    body(*core::pool_current());
    core::pool_uninstall();
  });
  owner.join();
}

}  // namespace qx::bars::test
