#pragma once
// The UI side of background result slots: each frame the finished results of
// a map of pending requests are collected without waiting (a slot that has no
// answer yet is passed over, one already taken gives nothing), and a request
// the UI gives up is released through its handle, which hands a late answer
// to the slot's continuation outside the lock.
#include <utility>
#include <vector>

#include "sdk/host/ctl.hpp"

namespace qx::app {

// The (key, result) pairs of the map's finished slots, in map order; the slots stay in the map.
template <class Map>
auto collect_finished_results(Map& map) {
  using Key = typename Map::key_type;
  using Handle = typename Map::mapped_type;
  using Value = decltype(*std::declval<Handle&>().try_take());
  std::vector<std::pair<Key, std::remove_cvref_t<Value>>> out;
  for (auto& [key, handle] : map) {
    if (!handle.ready()) continue;
    if (auto v = handle.try_take()) out.emplace_back(key, std::move(*v));
  }
  return out;
}

// Gives a request up: a result that already arrived goes to the slot's continuation, else it is dropped.
template <class V>
void drop_task_slot_handle(sdk::CtlHandle<V> handle) {
  handle.reset();
}

}  // namespace qx::app
