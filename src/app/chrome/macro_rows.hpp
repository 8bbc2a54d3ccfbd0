#pragma once
// The macro tab's rows follow the item list its worker publishes whole: the
// UI thread takes a reference to the current list under the lock, builds rows
// from it outside the lock, and only when a new revision was published, so the
// rows are rebuilt at most once per list, never once per frame.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qx::app {

// Most rows built from one list.
inline constexpr size_t kMacroMaxRows = 400;

// One published list: never changed once published.
template <class Item>
struct PublishedItems {
  std::vector<Item> items;
  uint64_t revision = 0;
};

// The list a worker replaces whole; readers keep their reference as long as they need it.
template <class Item>
class SharedItems {
 public:
  void publish(std::shared_ptr<const PublishedItems<Item>> list) {
    std::lock_guard lock(m_);
    current_ = std::move(list);
  }
  // The current list; none before the first publication.
  std::shared_ptr<const PublishedItems<Item>> current() const {
    std::lock_guard lock(m_);
    return current_;
  }

 private:
  mutable std::mutex m_;
  std::shared_ptr<const PublishedItems<Item>> current_;
};

// The rows last built, with the list they were built from.
template <class Item, class Row>
struct ItemsMirror {
  uint64_t revision = 0;
  size_t count = 0;
  std::shared_ptr<const PublishedItems<Item>> list;
  std::vector<Row> rows;
};

// While `following`, rebuilds the rows with `build(items, kMacroMaxRows)` when
// the shared list's revision differs from the one taken last (no list counts
// as revision 0 with no items). True when the rows were rebuilt.
template <class Item, class Row, class Build>
bool items_mirror_follow(bool following, const SharedItems<Item>& shared, ItemsMirror<Item, Row>& mirror, Build build) {
  if (!following) return false;
  std::shared_ptr<const PublishedItems<Item>> list = shared.current();
  if ((list ? list->revision : 0) == mirror.revision) return false;
  static const std::vector<Item> kNone;
  const std::vector<Item>& items = list ? list->items : kNone;
  mirror.revision = list ? list->revision : 0;
  mirror.count = items.size();
  mirror.rows = build(items, kMacroMaxRows);
  mirror.list = std::move(list);
  return true;
}

}  // namespace qx::app
