#pragma once
// Pages compressed for the tests with the codec libraries' own compressors.
#include <gtest/gtest.h>
#include <lz4.h>
#include <zlib.h>

#include <string>

namespace qx::parquet::test {

// One gzip member of `data`.
inline std::string gzip_member(const std::string& data, int level = 6) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, uLong(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One raw LZ4 block of `data`.
inline std::string lz4_block(const std::string& data) {
  std::string out(size_t(LZ4_compressBound(int(data.size()))), '\0');
  out.resize(size_t(LZ4_compress_default(data.data(), out.data(), int(data.size()), int(out.size()))));
  return out;
}

}  // namespace qx::parquet::test
