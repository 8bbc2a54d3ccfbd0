#pragma once
// The export writes its page headers and footers with the Parquet module's Thrift
// compact encoder.
#include "parquet/thrift.hpp"

namespace qx::exporter {
using parquet::thrift_zigzag32;
using parquet::thrift_zigzag64;
using parquet::ThriftCompactWriter;
using parquet::ThriftType;
}  // namespace qx::exporter
