#pragma once
// TripleBuffer: one writer hands its newest complete state to one reader
// (engine views, the fundamentals hub's published state). Three slots: the
// writer fills `back`, the reader shows `front`, and the third is the middle
// slot, the newest complete one that neither side holds. One control byte
// holds the middle index (bits 0-1) and the fresh flag (bit 2: published and
// not yet taken); each side swaps its slot with the middle one in a single
// atomic exchange, so neither ever waits and the reader always gets the latest
// complete slot.
#include <atomic>
#include <concepts>
#include <cstdint>
#include <memory>
#include <utility>

#include "spsc/detail/memory.hpp"

namespace qx::spsc {

// Slot contents that carry a publish stamp (`stamp`, u64) receive the writer's
// publish counter when they are published (0 at creation).
template <class T>
concept StampedSlot = requires(T& t) {
  { t.stamp } -> std::convertible_to<uint64_t>;
  t.stamp = uint64_t{};
};

// The shared block.
template <class T>
struct TripleBuffer {
  static constexpr uint8_t kIndexMask = 3;
  static constexpr uint8_t kFresh = 4;

  struct alignas(64) Slot {
    T value;
  };

  Slot slots[3];
  alignas(detail::kSharedIndexAlign) std::atomic<uint8_t> control{1};  // middle slot 1, not fresh

  explicit TripleBuffer(const T& initial) : slots{{initial}, {initial}, {initial}} {
    if constexpr (StampedSlot<T>) {
      for (Slot& s : slots) s.value.stamp = 0;
    }
  }
  TripleBuffer(const TripleBuffer&) = delete;
  TripleBuffer& operator=(const TripleBuffer&) = delete;
};

// The writing end; owned by one thread at a time.
template <class T>
class TripleWriter {
 public:
  TripleWriter() = default;
  explicit TripleWriter(std::shared_ptr<TripleBuffer<T>> buf) : buf_(std::move(buf)) {}
  // One handle per side: moved to its thread, never copied.
  TripleWriter(TripleWriter&&) noexcept = default;
  TripleWriter& operator=(TripleWriter&&) noexcept = default;
  TripleWriter(const TripleWriter&) = delete;
  TripleWriter& operator=(const TripleWriter&) = delete;

  // The slot to fill; it holds whatever was published into it two swaps ago.
  T& back_mut() { return buf_->slots[back_].value; }

  // Stamps the back slot (stamped slots), makes it the newest complete slot and
  // takes the previous middle slot as the new back slot. The caller then
  // notifies the reader's WakeSignal.
  void publish() {
    if constexpr (StampedSlot<T>) buf_->slots[back_].value.stamp = counter_;
    ++counter_;
    const uint8_t old =
        buf_->control.exchange(static_cast<uint8_t>(back_ | TripleBuffer<T>::kFresh), std::memory_order_seq_cst);
    back_ = old & TripleBuffer<T>::kIndexMask;
  }

  // True when the reader has taken the last publication (fresh flag clear).
  bool reader_took_last() const {
    return (buf_->control.load(std::memory_order_seq_cst) & TripleBuffer<T>::kFresh) == 0;
  }

  // True when the reading end is gone: nothing will read this buffer again.
  bool reader_gone() const { return buf_.use_count() == 1; }

  // The counter the next publication stamps (1 for a new buffer).
  uint64_t publish_counter() const { return counter_; }
  uint8_t back_index() const { return back_; }
  bool valid() const { return buf_ != nullptr; }

 private:
  std::shared_ptr<TripleBuffer<T>> buf_;
  uint64_t counter_ = 1;
  uint8_t back_ = 0;
};

// The reading end; owned by one thread at a time.
template <class T>
class TripleReader {
 public:
  TripleReader() = default;
  explicit TripleReader(std::shared_ptr<TripleBuffer<T>> buf) : buf_(std::move(buf)) {}
  // One handle per side: moved to its thread, never copied.
  TripleReader(TripleReader&&) noexcept = default;
  TripleReader& operator=(TripleReader&&) noexcept = default;
  TripleReader(const TripleReader&) = delete;
  TripleReader& operator=(const TripleReader&) = delete;

  // Takes the newest publication if there is one the reader has not taken;
  // true when it did (the front slot changed).
  bool refresh() {
    if ((buf_->control.load(std::memory_order_seq_cst) & TripleBuffer<T>::kFresh) == 0) return false;
    const uint8_t old = buf_->control.exchange(front_, std::memory_order_seq_cst);
    front_ = old & TripleBuffer<T>::kIndexMask;
    return true;
  }

  // The slot the reader holds; valid until the next refresh.
  T& front() { return buf_->slots[front_].value; }

  // The newest complete slot (refresh, then front). Without a new publication
  // the same slot comes back.
  T& triple_read_latest() {
    refresh();
    return front();
  }

  // True when a publication is waiting to be taken.
  bool fresh() const { return (buf_->control.load(std::memory_order_seq_cst) & TripleBuffer<T>::kFresh) != 0; }
  uint8_t front_index() const { return front_; }
  bool valid() const { return buf_ != nullptr; }

 private:
  std::shared_ptr<TripleBuffer<T>> buf_;
  uint8_t front_ = 2;
};

template <class T>
struct TripleChannel {
  TripleWriter<T> writer;
  TripleReader<T> reader;
};

// A new triple buffer whose three slots all start as `initial`.
template <class T>
TripleChannel<T> triple_buffer(const T& initial) {
  auto buf = std::make_shared<TripleBuffer<T>>(initial);
  return TripleChannel<T>{TripleWriter<T>(buf), TripleReader<T>(std::move(buf))};
}

}  // namespace qx::spsc
