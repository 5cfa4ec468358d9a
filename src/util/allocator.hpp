#ifndef QUILVANE_UTIL_ALLOCATOR_HPP
#define QUILVANE_UTIL_ALLOCATOR_HPP

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "util/logging.hpp"

namespace util {

// Every pool of the engine grows by 5 items up to 100; the 101st item in use stops the process,
// or is made outside the pool where the host may hold the items.
constexpr std::size_t POOL_GROW_BY = 5;
constexpr std::size_t POOL_MAX_SIZE = 100;

// What holds the items of the tracker's and the debug views' pools that fill up, for the
// warning of acquireOrMakeUnpooled(): the frames' images and buffers live as long as the output
// that carries the frame's record.
constexpr const char *HELD_BY_FRAME_RECORDS =
    "held outputs keep their frame records while a VIDEO view is on";

// Recycles heap objects handed around as shared pointers. An item is free again
// as soon as the pool holds the only reference to it; the pool never reuses an
// item someone else holds and never shrinks.
//
// Items are searched round-robin from one past the last item handed out, and
// the pool grows by `growBy` items when none is free, up to `maxSize` items
// (0: no limit). Exceeding the limit is fatal through acquire(), which guards
// against items the engine itself fails to let go. A pool whose items the host
// may keep (through the outputs it holds) uses acquireOrMakeUnpooled(); one
// that must handle the limit itself uses tryAcquire().
//
// No lock: the owner serialises acquire(). Holders may drop items on any thread;
// an item released concurrently may be seen as busy, and then another is chosen. An item
// handed out again is reused only after its last holder's accesses.
template <class T>
class ObjectPool {
 public:
  using Factory = std::function<std::unique_ptr<T>()>;

  ObjectPool(std::size_t growBy, std::size_t maxSize, Factory factory)
      : growBy(growBy < 1 ? 1 : growBy), maxSize(maxSize), factory(std::move(factory)) {
    QUILVANE_CHECK(static_cast<bool>(this->factory), "src/util/allocator:52");
  }

  // An item that nobody outside the pool holds; stops the process when the
  // pool would have to grow past its limit.
  std::shared_ptr<T> acquire() {
    std::shared_ptr<T> item = tryAcquire();
    QUILVANE_CHECK(item != nullptr, "src/util/allocator:38");
    return item;
  }

  // Like acquire(), but returns nullptr (and makes no item) when every item is
  // held and growing would pass the limit.
  std::shared_ptr<T> tryAcquire() {
    for (;;) {
      if (items.empty() && !tryGrow()) return nullptr;
      for (std::size_t i = 0; i < items.size(); ++i) {
        cursor = (cursor + 1) % items.size();
        const std::shared_ptr<T> &item = items[cursor];
        if (item && item.use_count() == 1) {
          // use_count() is a relaxed read: without the fence our writes to the item could be
          // ordered before the last holder's reads of it, which released it on another thread.
          std::atomic_thread_fence(std::memory_order_acquire);
          return item;
        }
      }
      if (!tryGrow()) return nullptr;
    }
  }

  // Like acquire(), but when every item is held and growing would pass the
  // limit, an item made by the factory that the pool does not keep, with one
  // warning per pool naming the items ("image pyramids") and what holds them
  // (HELD_BY_FRAME_RECORDS). The host may hold what it was given for as long
  // as it likes.
  std::shared_ptr<T> acquireOrMakeUnpooled(const char *heldItems, const char *heldBy) {
    std::shared_ptr<T> item = tryAcquire();
    if (item) return item;
    // A full pool stays full for as long as the host holds on.
    unpooled.warn("the %zu pooled %s are all held: %s; further ones are made unpooled",
                  items.size(), heldItems, heldBy);
    return factory();
  }

  // Appends `growBy` new items; fatal past the limit.
  void grow() { QUILVANE_CHECK(tryGrow(), "src/util/allocator:38"); }

  std::size_t size() const { return items.size(); }

 private:
  bool tryGrow() {
    if (maxSize != 0 && items.size() + growBy > maxSize) return false;
    const std::size_t target = items.size() + growBy;
    while (items.size() < target) items.emplace_back(factory());
    return true;
  }

  const std::size_t growBy;
  const std::size_t maxSize;
  const Factory factory;
  std::vector<std::shared_ptr<T>> items;
  std::size_t cursor = 0;
  util::OnceWarning unpooled;
};

}  // namespace util

#endif
