#pragma once
// The Glossary page: the tab's terms in plain words, found by a substring of the term
// or its definition.
#include <array>
#include <string_view>
#include <vector>

namespace qx::macro_ui {

struct GlossaryTerm {
  std::string_view term, definition;
};
const std::vector<GlossaryTerm>& glossary_terms();
// The entries the search shows, in table order (blanks around it ignored, any case).
std::vector<const GlossaryTerm*> glossary_matches(std::string_view search);

}  // namespace qx::macro_ui
