#pragma once
// Errors of the book module, returned as values.
#include <string_view>

namespace qx::book {

enum class BookError {
  OrderCapacityOutOfRange,    // order_capacity below 0
  OrderCapacityUnavailable,   // the memory for order_capacity orders could not be reserved
  PullStackSlotsUnavailable,  // the memory for the configured pulled and stacked slots could not be had
};

// The text shown for an error: what failed and the limit that applies.
std::string_view book_error_text(BookError e);

}  // namespace qx::book
