#include "parquet/blocks.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <new>
#include <vector>

namespace qx::parquet {

namespace {

// Mapped sizes are whole multiples of this, so that sizes close together share a class.
constexpr size_t kGrain = size_t(2) << 20;

size_t mapped_size(size_t bytes) {
  return (bytes + kGrain - 1) / kGrain * kGrain;
}

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// At most an eighth of the machine's memory, and never above 2 GiB.
size_t keep_limit() {
  static const size_t limit = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    const size_t phys = pages > 0 && page > 0 ? size_t(pages) * size_t(page) : size_t(1) << 30;
    return std::min(phys / 8, size_t(2) << 30);
  }();
  return limit;
}

struct Kept {
  void* p;
  size_t size;
  double at;
};

struct Pool {
  std::mutex mu;
  std::vector<Kept> kept;  // oldest first
  size_t kept_bytes = 0;
  size_t reused = 0;

  // Removes blocks kept too long, or the oldest while over `limit`; gives them to unmap.
  void expire(double now, size_t limit, std::vector<Kept>& out) {
    size_t drop = 0;
    size_t bytes = kept_bytes;
    while (drop < kept.size() && (now - kept[drop].at > kBlockKeepSeconds || bytes > limit)) {
      bytes -= kept[drop].size;
      out.push_back(kept[drop++]);
    }
    kept.erase(kept.begin(), kept.begin() + ptrdiff_t(drop));
    kept_bytes = bytes;
  }
};

Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: blocks may be given back during exit
  return *p;
}

void unmap(const std::vector<Kept>& blocks) {
  for (const Kept& k : blocks) ::munmap(k.p, k.size);
}

}  // namespace

void* large_block_take(size_t bytes) {
  const size_t size = mapped_size(bytes);
  Pool& pl = pool();
  std::vector<Kept> old;
  void* found = nullptr;
  {
    std::lock_guard<std::mutex> l(pl.mu);
    pl.expire(now_seconds(), keep_limit(), old);
    for (size_t i = pl.kept.size(); i-- > 0;) {
      if (pl.kept[i].size != size) continue;
      found = pl.kept[i].p;
      pl.kept_bytes -= size;
      pl.kept.erase(pl.kept.begin() + ptrdiff_t(i));
      ++pl.reused;
      break;
    }
  }
  unmap(old);
  if (found) return found;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void large_block_give(void* p, size_t bytes) noexcept {
  if (!p) return;
  const size_t size = mapped_size(bytes);
  const size_t limit = keep_limit();
  // the kernel may take the pages back; until it does, they stay mapped and are
  // written again without a fault. A kernel without lazy freeing gets them back now.
  if (size > limit || ::madvise(p, size, MADV_FREE) != 0) {
    ::munmap(p, size);
    return;
  }
  Pool& pl = pool();
  std::vector<Kept> old;
  {
    std::lock_guard<std::mutex> l(pl.mu);
    const double now = now_seconds();
    pl.kept.push_back({p, size, now});
    pl.kept_bytes += size;
    pl.expire(now, limit, old);
  }
  unmap(old);
}

LargeBlockStats large_block_stats() {
  Pool& pl = pool();
  std::lock_guard<std::mutex> l(pl.mu);
  return {pl.kept.size(), pl.kept_bytes, pl.reused};
}

void large_block_trim() noexcept {
  Pool& pl = pool();
  std::vector<Kept> old;
  {
    std::lock_guard<std::mutex> l(pl.mu);
    old.swap(pl.kept);
    pl.kept_bytes = 0;
  }
  unmap(old);
}

}  // namespace qx::parquet
