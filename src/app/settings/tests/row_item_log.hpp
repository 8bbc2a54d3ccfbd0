#pragma once
// The items the settings rows drew in a frame, looked up by their text.
#include <cstddef>
#include <string_view>
#include <vector>

#include "app/settings/row_widgets.hpp"

namespace qx::app::test {

struct RowItemLog {
  std::vector<RowItem> log;

  const RowItem* find(std::string_view text) const {
    for (const RowItem& r : log)
      if (r.text == text) return &r;
    return nullptr;
  }
  size_t count(std::string_view text) const {
    size_t n = 0;
    for (const RowItem& r : log) n += r.text == text;
    return n;
  }
};

}  // namespace qx::app::test
