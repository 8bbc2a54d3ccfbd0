#pragma once
// A table of panel series for tests: "source|native id|dim1" -> points, read through the
// same lookup the built panel offers.
#include <map>
#include <string>
#include <vector>

#include "macro/physical/panel_view.hpp"

namespace qx::macro::test {

struct SeriesTable {
  std::map<std::string, std::vector<PanelPoint>> series;
  PanelSeriesLookup lookup() const {
    return [this](std::string_view src, std::string_view id,
                  std::optional<std::string_view> dim1) -> std::optional<PanelSeriesRef> {
      const auto it = series.find(std::string(src) + "|" + std::string(id) + "|" + std::string(dim1.value_or("")));
      if (it == series.end()) return std::nullopt;
      return PanelSeriesRef{&it->second, "prov", dim1.value_or("")};
    };
  }
};

}  // namespace qx::macro::test
