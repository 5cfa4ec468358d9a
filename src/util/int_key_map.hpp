#ifndef QUILVANE_UTIL_INT_KEY_MAP_HPP
#define QUILVANE_UTIL_INT_KEY_MAP_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace util {

// A map from int keys to values, kept side by side in one vector with an open-addressing index
// of (key, position) slots beside it: a lookup reads a slot or two where a node-based map walks
// a bucket's list through scattered nodes, and the values need no allocation each. Iteration
// follows insertion order, except that erasing one entry moves the last entry into its place.
// Every insertion and erase invalidates references and iterators into the map.
template <typename Value>
class IntKeyMap {
 public:
  using value_type = std::pair<int, Value>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  iterator begin() { return entries.begin(); }
  iterator end() { return entries.end(); }
  const_iterator begin() const { return entries.begin(); }
  const_iterator end() const { return entries.end(); }
  size_t size() const { return entries.size(); }
  bool empty() const { return entries.empty(); }

  void clear() {
    entries.clear();
    std::fill(slots.begin(), slots.end(), Slot{});
  }

  iterator find(int key) {
    const long position = positionOf(key);
    return position < 0 ? end() : begin() + position;
  }
  const_iterator find(int key) const {
    const long position = positionOf(key);
    return position < 0 ? end() : begin() + position;
  }
  size_t count(int key) const { return positionOf(key) < 0 ? 0 : 1; }

  Value &at(int key) { return const_cast<Value &>(std::as_const(*this).at(key)); }
  const Value &at(int key) const {
    const long position = positionOf(key);
    if (position < 0) throw std::out_of_range("no entry for key " + std::to_string(key));
    return entries[size_t(position)].second;
  }

  // The value of the key, inserted value-initialised when missing. When the insertion throws,
  // the map holds the entries it held before.
  Value &operator[](int key) {
    // At most half the slots in use keeps the probe runs short.
    if (2 * (entries.size() + 1) > slots.size())
      rebuildIndex(std::max<size_t>(16, 2 * slots.size()));
    const size_t slot = slotOf(key);
    if (slots[slot].position >= 0) return entries[size_t(slots[slot].position)].second;
    // The entry first: when making it throws, no slot may point past the entries.
    Value &value = entries.emplace_back(key, Value{}).second;
    slots[slot] = Slot{key, static_cast<int>(entries.size() - 1)};
    return value;
  }

  size_t erase(int key) {
    const long position = positionOf(key);
    if (position < 0) return 0;
    erase(begin() + position);
    return 1;
  }

  // Moves the last entry into the erased one's place and returns an iterator to that place, so
  // that a loop erasing as it goes visits every entry.
  iterator erase(const_iterator it) {
    const size_t position = size_t(it - entries.cbegin());
    releaseSlot(slotOf(it->first));
    const size_t last = entries.size() - 1;
    if (position != last) {
      entries[position] = std::move(entries[last]);
      slots[slotOf(entries[position].first)].position = static_cast<int>(position);
    }
    entries.pop_back();
    return begin() + static_cast<long>(position);
  }

  // Erases every entry for which remove(key, value) holds; the others keep their order.
  template <typename Remove>
  void eraseIf(Remove remove) {
    const auto kept = std::remove_if(entries.begin(), entries.end(), [&](const value_type &entry) {
      return remove(entry.first, entry.second);
    });
    if (kept == entries.end()) return;
    entries.erase(kept, entries.end());
    rebuildIndex(slots.size());
  }

 private:
  struct Slot {
    int key = 0;
    int position = -1;  // in entries; -1 for a free slot
  };

  size_t mask() const { return slots.size() - 1; }

  // Fibonacci hashing: consecutive keys, as track ids are, land far apart, so that no long run
  // of occupied slots forms for a missing key's probe to walk.
  size_t home(int key) const {
    const std::uint64_t product = std::uint64_t(std::uint32_t(key)) * 0x9E3779B97F4A7C15ull;
    return size_t(product >> 32) & mask();
  }

  // The slot holding the key, or the free slot where it would go.
  size_t slotOf(int key) const {
    size_t i = home(key);
    while (slots[i].position >= 0 && slots[i].key != key) i = (i + 1) & mask();
    return i;
  }

  long positionOf(int key) const {
    if (slots.empty()) return -1;
    return slots[slotOf(key)].position;
  }

  // Frees slot i and moves later slots of its run back, so that every key stays reachable from
  // its home without a tombstone.
  void releaseSlot(size_t i) {
    for (size_t j = (i + 1) & mask(); slots[j].position >= 0; j = (j + 1) & mask()) {
      // Slot j may fill the gap at i unless its home lies cyclically in (i, j].
      const size_t fromHome = (j - home(slots[j].key)) & mask();
      const size_t fromGap = (j - i) & mask();
      if (fromHome >= fromGap) {
        slots[i] = slots[j];
        i = j;
      }
    }
    slots[i] = Slot{};
  }

  void rebuildIndex(size_t capacity) {
    slots.assign(capacity, Slot{});
    for (size_t position = 0; position < entries.size(); ++position) {
      slots[slotOf(entries[position].first)] =
          Slot{entries[position].first, static_cast<int>(position)};
    }
  }

  std::vector<value_type> entries;
  std::vector<Slot> slots;  // a power of two of them, or none
};

}  // namespace util

#endif
