// settings.json from arbitrary bytes as the start reads it before the window exists:
// it never fails, and a found value is always a text the file held.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/start/folders.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    const auto d = std::filesystem::temp_directory_path() / ("qx_read_setting_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d.string();
  }();
  std::ofstream(dir + "/settings.json", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
  const std::string got = qx::app::read_setting_text(dir, "general.present_mode", "\x01 default");
  if (got != "\x01 default" && got.size() > size) std::abort();
  return 0;
}
