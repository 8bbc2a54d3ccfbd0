#pragma once
// Upload staging for buffer writes: persistently mapped chunks of 256 KiB whose
// bytes are copied GPU-side into the destination; chunks return to the free
// list once a fence says the GPU consumed them. A write larger than a chunk
// gets a dedicated chunk of its own, released after its fence.
#include <epoxy/gl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx::render::detail {

// Bytes and copies of one preparation.
struct UploadStats {
  uint64_t bytes = 0;
  uint32_t copies = 0;
  bool uploaded = false;
};

inline constexpr size_t kStagingChunk = 262'144;

class StagingBelt {
 public:
  ~StagingBelt();
  // Room for len bytes in a mapped chunk, aligned to `align`: the buffer, its offset and the mapped pointer.
  struct Slice {
    GLuint buf;
    size_t off;
    uint8_t* ptr;
  };
  // A chunk that cannot be mapped marks the device lost (render::gpu_device_lost) and
  // gives a slice with a null pointer and no buffer: the caller skips that upload.
  Slice alloc(size_t len, size_t align);
  // Records one staged copy of len bytes (a multiple of 4) to dst at off.
  void write(UploadStats& st, GLuint dst, size_t off, const void* src, size_t len);
  // Closes the open chunks behind a fence; recycles chunks whose fence passed.
  void finish();
  // Chunks the belt owns (open, in flight and free).
  uint32_t chunk_count() const;
  // Whether a write happened since the last finish.
  bool used() const { return !open_.empty(); }
  // Test switch: every chunk made from now on reads as one that could not be mapped.
  void fail_maps_for_tests(bool on) { fail_maps_ = on; }

 private:
  struct Chunk {
    GLuint buf = 0;
    uint8_t* ptr = nullptr;
    size_t size = 0;
    size_t used = 0;
    GLsync fence = nullptr;
    bool dedicated = false;
  };
  Chunk make_chunk(size_t size, bool dedicated);
  void recycle();
  std::vector<Chunk> open_, closed_, free_;
  bool fail_maps_ = false;
};

// A GPU buffer that grows by doubling and shrinks after long low use.
struct GrowBuffer {
  GLuint buf = 0;
  size_t cap = 0;
  uint32_t shrink = 0;
  const char* label = "";
};
// Creates a buffer of `size` bytes with `label`.
GLuint make_buffer(size_t size, const char* label, GLbitfield flags);
// Deletes a buffer of `size` bytes made by make_buffer (nothing when `buf` is 0) and
// clears the name. Every buffer of the renderer goes through these two, so the count of
// bytes held follows the sizes they were made with, not GL's answers (a lost device
// gives none).
void delete_buffer(GLuint& buf, size_t size);
// Bytes of the buffers made and not yet deleted, all renderers of the process together.
uint64_t buffer_bytes_held();
// The growth and shrink rule; true when the buffer was re-created (contents undefined).
bool grow_buffer_reserve(GrowBuffer& b, size_t need);

}  // namespace qx::render::detail
