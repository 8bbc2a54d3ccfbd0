#include "spsc/detail/memory.hpp"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace qx::spsc::detail {

void capacity_panic(const char* message) {
  throw std::length_error(message);
}

void prefault(void* p, size_t bytes) {
  if (bytes == 0) return;
  auto* base = static_cast<volatile unsigned char*>(p);
  for (size_t off = 0; off < bytes; off += 4096) base[off] = base[off];
  base[bytes - 1] = base[bytes - 1];
}

void* alloc_slots(uint64_t count, size_t size, size_t align, const char* message) {
  if (size != 0 && count > std::numeric_limits<size_t>::max() / size) capacity_panic(message);
  size_t bytes = static_cast<size_t>(count) * size;
  void* p = ::operator new (bytes, std::align_val_t{align});
  std::memset(p, 0, bytes);
  prefault(p, bytes);
  return p;
}

void free_slots(void* p, size_t align) {
  ::operator delete (p, std::align_val_t{align});
}

}  // namespace qx::spsc::detail
