#pragma once
// Painted-view goldens: a view's dump compared with the committed text file
// tests/golden/NAME.txt; QX_UPDATE_GOLDENS=1 writes the file instead (read it before
// committing).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "macro/ui/kit/painter.hpp"

namespace qx::macro_ui::testing {

inline void expect_golden(const std::string& name, const std::string& dump) {
  const std::string path = std::string(QX_MACRO_SOURCE_DIR) + "/src/macro/ui/tests/golden/" + name + ".txt";
  if (std::getenv("QX_UPDATE_GOLDENS")) {
    std::ofstream(path, std::ios::binary) << dump;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path << " is missing (QX_UPDATE_GOLDENS=1 writes it)";
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(dump, want.str()) << name;
}

// The texts painted, one a line; the first text op that reads `t`.
inline std::string texts(const MacroPainter& p) {
  std::string out;
  for (const PaintOp& o : p.ops)
    if (o.kind == PaintKind::Text) out += o.text + "\n";
  return out;
}
inline const PaintOp* text_op(const MacroPainter& p, std::string_view t) {
  for (const PaintOp& o : p.ops)
    if (o.kind == PaintKind::Text && o.text == t) return &o;
  return nullptr;
}

inline std::string read_source_file(const std::string& relative) {
  std::ifstream in(std::string(QX_MACRO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace qx::macro_ui::testing
