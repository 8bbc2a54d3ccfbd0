#pragma once
// Typed memory per widget id, one store per ImGui context: ImGui's own
// storage holds only ints, floats and pointers, and state that outlives a
// frame (a panel's bar context, a popup's draft text) needs real types.
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace qx::gui {

class IdMemory {
 public:
  // The value of type T under the id, or null (also when another type is stored there).
  template <class T>
  T* get(uint32_t id) {
    auto it = map_.find(id);
    if (it == map_.end() || it->second.type != tag<T>()) return nullptr;
    return static_cast<T*>(it->second.value.get());
  }
  // Stores the value, replacing whatever was under the id.
  template <class T>
  T& put(uint32_t id, T value) {
    Entry& e = map_[id];
    e.type = tag<T>();
    e.value = std::make_shared<T>(std::move(value));
    return *static_cast<T*>(e.value.get());
  }
  template <class T>
  T& get_or_put(uint32_t id, T initial) {
    if (T* v = get<T>(id)) return *v;
    return put<T>(id, std::move(initial));
  }
  void remove(uint32_t id) { map_.erase(id); }
  size_t size() const { return map_.size(); }

 private:
  template <class T>
  static const void* tag() {
    static const char t = 0;
    return &t;
  }
  struct Entry {
    const void* type = nullptr;
    std::shared_ptr<void> value;
  };
  std::unordered_map<uint32_t, Entry> map_;
};

}  // namespace qx::gui
