// Copy-on-write holder: a shared, reference-counted store. Copying a holder
// shares the store; every write goes through `make_mut`, which first makes the
// store unique: in place when this holder is the sole owner, else by copying it
// into a new store that only this holder owns. Readers who keep a copy of the
// holder (an iterator over a buffer, say) therefore keep seeing the data as it
// was.
//
// Sole ownership is decided from the reference count itself (an acquire load
// seeing 1), not from a cached flag: a flag cleared while copying through a
// const reference would be a data race when several threads read one shared
// geometry and copy its stores.
//
// Thread safety: distinct holders may be used from distinct threads even when
// they share a store. One holder is not for concurrent use. A moved-from
// holder may only be assigned to or destroyed.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

namespace wuv {

template <class T>
class Cow {
public:
  Cow() : box_(new Box{}) {}
  explicit Cow(T value) : box_(new Box{1, std::move(value)}) {}

  Cow(const Cow& other) noexcept : box_(other.box_) {
    box_->count.fetch_add(1, std::memory_order_relaxed);
  }
  Cow(Cow&& other) noexcept : box_(std::exchange(other.box_, nullptr)) {}
  Cow& operator=(const Cow& other) noexcept {
    Cow copy(other);
    swap(copy);
    return *this;
  }
  Cow& operator=(Cow&& other) noexcept {
    Cow moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~Cow() { release(); }

  void swap(Cow& other) noexcept { std::swap(box_, other.box_); }

  const T& get() const noexcept { return box_->value; }
  const T& operator*() const noexcept { return box_->value; }
  const T* operator->() const noexcept { return &box_->value; }

  // True when no other holder shares the store.
  bool is_unique() const noexcept {
    return box_->count.load(std::memory_order_acquire) == 1;
  }

  // The store for writing, made unique first.
  T& make_mut() {
    if (!is_unique()) {
      Cow copy(T(box_->value));
      swap(copy);
    }
    return box_->value;
  }

  // True when both holders share one store.
  friend bool same_store(const Cow& a, const Cow& b) noexcept { return a.box_ == b.box_; }

private:
  struct Box {
    std::atomic<std::size_t> count{1};
    T value{};
  };

  void release() noexcept {
    if (box_ && box_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete box_;
  }

  Box* box_;
};

} // namespace wuv
