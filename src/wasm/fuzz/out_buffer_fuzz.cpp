// Fuzz target over out-buffers: the input is laid over a script memory from the
// out header on (first 16 bytes: limits and the reference pair), and the check
// must pass or name one problem; a passed check never reports text past the area.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "wasm/out.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16) return 0;
  qx::wasm::OutputLimits limits{bool(data[0] & 1), data[1], data[2], data[3], data[4],
                                data[5],           data[6], data[7], data[8], data[9]};
  double last = double(int8_t(data[10])) * 10, tick = double(data[11]) / 16;
  size_t mem_size = 0x3010 + size_t(data[12]) * 4096 + size_t(data[13]) * 1024;
  std::vector<uint8_t> mem(mem_size, 0);
  size_t n = std::min(size - 16, mem_size - 0x3000);
  std::memcpy(mem.data() + 0x3000, data + 16, n);
  qx::wasm::OutCheck ok;
  qx::wasm::OutCheckFailure fail;
  if (qx::wasm::check_out_buffer(mem, limits, {last, tick}, ok, fail)) {
    if (ok.text_extent > 65536 || ok.accepted + ok.skipped > ok.slots) __builtin_trap();
  } else if (fail.message.empty()) {
    __builtin_trap();
  }
  return 0;
}
