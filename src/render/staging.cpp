#include "render/staging.hpp"

#include "render/renderer.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace qx::render::detail {

namespace {
// Read by the diagnostics on the UI thread; written wherever a renderer runs.
std::atomic<uint64_t> g_buffer_bytes{0};
}  // namespace

GLuint make_buffer(size_t size, const char* label, GLbitfield flags) {
  GLuint b = 0;
  glCreateBuffers(1, &b);
  glNamedBufferStorage(b, static_cast<GLsizeiptr>(size), nullptr, flags);
  // New storage is undefined until written: it starts as zeros, as the readers of a
  // slot nobody wrote yet expect.
  glClearNamedBufferData(b, GL_R8, GL_RED, GL_UNSIGNED_BYTE, nullptr);
  glObjectLabel(GL_BUFFER, b, -1, label);
  g_buffer_bytes.fetch_add(size, std::memory_order_relaxed);
  return b;
}

void delete_buffer(GLuint& buf, size_t size) {
  if (buf == 0) return;
  glDeleteBuffers(1, &buf);
  g_buffer_bytes.fetch_sub(size, std::memory_order_relaxed);
  buf = 0;
}

uint64_t buffer_bytes_held() {
  return g_buffer_bytes.load(std::memory_order_relaxed);
}

bool grow_buffer_reserve(GrowBuffer& b, size_t need) {
  size_t c = b.cap;
  if (c < need) {
    size_t n = std::max<size_t>(c, 64);
    while (n < need) n *= 2;
    n = std::max<size_t>((n + 3) & ~size_t{3}, 64);
    delete_buffer(b.buf, b.cap);
    b.buf = make_buffer(n, b.label, 0);
    b.cap = n;
    b.shrink = 0;
    return true;
  }
  if (c <= 1'048'576 || need >= c / 4) {
    b.shrink = 0;
    return false;
  }
  if (++b.shrink < 90) return false;
  size_t p = 1;
  while (p < std::max<size_t>(need, 64)) p *= 2;
  size_t n = std::max<size_t>(2 * p, 262'144);
  delete_buffer(b.buf, b.cap);
  b.buf = make_buffer(n, b.label, 0);
  b.cap = n;
  b.shrink = 0;
  return true;
}

StagingBelt::~StagingBelt() {
  for (auto* list : {&open_, &closed_, &free_}) {
    for (Chunk& c : *list) {
      if (c.fence) glDeleteSync(c.fence);
      delete_buffer(c.buf, c.size);
    }
  }
}

StagingBelt::Chunk StagingBelt::make_chunk(size_t size, bool dedicated) {
  constexpr GLbitfield kFlags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
  Chunk c;
  c.buf = make_buffer(size, "qx-render staging", kFlags);
  c.ptr = static_cast<uint8_t*>(glMapNamedBufferRange(c.buf, 0, static_cast<GLsizeiptr>(size), kFlags));
  if (c.ptr && fail_maps_) {
    glUnmapNamedBuffer(c.buf);
    c.ptr = nullptr;
  }
  c.size = size;
  c.dedicated = dedicated;
  if (!c.ptr) {
    // No memory to write through: the device counts as lost, the frame update restarts
    // the renderer, and nothing more is uploaded or drawn until then.
    delete_buffer(c.buf, size);
    render::on_gpu_device_lost();
  }
  return c;
}

void StagingBelt::recycle() {
  auto it = closed_.begin();
  while (it != closed_.end()) {
    GLenum r = glClientWaitSync(it->fence, 0, 0);
    if (r != GL_ALREADY_SIGNALED && r != GL_CONDITION_SATISFIED) {
      ++it;
      continue;
    }
    glDeleteSync(it->fence);
    it->fence = nullptr;
    it->used = 0;
    if (it->dedicated) {
      delete_buffer(it->buf, it->size);
    } else {
      free_.push_back(*it);
    }
    it = closed_.erase(it);
  }
}

StagingBelt::Slice StagingBelt::alloc(size_t len, size_t align) {
  auto aligned = [&](size_t used) { return (used + align - 1) / align * align; };
  if (len > kStagingChunk) {
    // Larger than a chunk: a chunk of its own, dropped once the GPU consumed it.
    Chunk own = make_chunk((len + 3) & ~size_t{3}, true);
    if (!own.ptr) return {};
    open_.push_back(own);
    open_.back().used = len;
    return {open_.back().buf, 0, open_.back().ptr};
  }
  Chunk* c = nullptr;
  for (Chunk& o : open_) {
    if (!o.dedicated && aligned(o.used) + len <= o.size) {
      c = &o;
      break;
    }
  }
  if (!c) {
    if (free_.empty()) recycle();
    if (!free_.empty()) {
      open_.push_back(free_.back());
      free_.pop_back();
    } else {
      Chunk fresh = make_chunk(kStagingChunk, false);
      if (!fresh.ptr) return {};
      open_.push_back(fresh);
    }
    c = &open_.back();
  }
  size_t off = aligned(c->used);
  c->used = off + len;
  return {c->buf, off, c->ptr + off};
}

void StagingBelt::write(UploadStats& st, GLuint dst, size_t off, const void* src, size_t len) {
  if (len == 0) return;
  Slice sl = alloc(len, 4);
  if (!sl.ptr) return;
  // OpenGL runs the copy when it is recorded: the bytes go into the chunk first.
  std::memcpy(sl.ptr, src, len);
  glCopyNamedBufferSubData(sl.buf, dst, static_cast<GLintptr>(sl.off), static_cast<GLintptr>(off),
                           static_cast<GLsizeiptr>(len));
  st.bytes += len;
  st.copies += 1;
  st.uploaded = true;
}

void StagingBelt::finish() {
  recycle();
  for (Chunk& c : open_) {
    c.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    closed_.push_back(c);
  }
  open_.clear();
}

uint32_t StagingBelt::chunk_count() const {
  return static_cast<uint32_t>(open_.size() + closed_.size() + free_.size());
}

}  // namespace qx::render::detail
