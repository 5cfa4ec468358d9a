#include <algorithm>
#include <map>
#include <new>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "util/int_key_map.hpp"

namespace {

using Map = util::IntKeyMap<double>;

// The map's entries, sorted by key, for comparison with a reference.
std::map<int, double> contents(const Map &map) {
  std::map<int, double> out;
  for (const auto &[key, value] : map) {
    EXPECT_TRUE(out.emplace(key, value).second) << "key " << key << " listed twice";
  }
  return out;
}

void expectSame(const Map &map, const std::map<int, double> &reference, int keyRange) {
  ASSERT_EQ(map.size(), reference.size());
  EXPECT_EQ(contents(map), reference);
  for (int key = -keyRange; key < keyRange; ++key) {
    const auto it = reference.find(key);
    ASSERT_EQ(map.count(key), it == reference.end() ? 0u : 1u) << "key " << key;
    if (it != reference.end()) {
      EXPECT_EQ(map.at(key), it->second) << "key " << key;
    }
  }
}

// Random insertions and erasures of every kind against std::map: keys in runs, as track ids
// come, and scattered, negative ones among them, through growth and back to empty, so that the
// probe runs and their repair after an erase are all exercised.
TEST(IntKeyMap, AgreesWithAReferenceMapThroughEveryKindOfChange) {
  std::mt19937 rng(23);
  for (const int keyRange : {8, 200, 5000}) {
    SCOPED_TRACE(testing::Message() << "keys in [" << -keyRange << ", " << keyRange << ")");
    std::uniform_int_distribution<int> anyKey(-keyRange, keyRange - 1);
    std::uniform_int_distribution<int> operation(0, 9);
    Map map;
    std::map<int, double> reference;
    int nextRunKey = 0;
    for (int step = 0; step < 3000; ++step) {
      const int choice = operation(rng);
      if (choice < 4) {
        const int key = choice < 2 ? anyKey(rng) : (nextRunKey++ % keyRange);
        map[key] = step;
        reference[key] = step;
      } else if (choice < 6) {
        const int key = anyKey(rng);
        EXPECT_EQ(map.erase(key), reference.erase(key)) << "key " << key;
      } else if (choice < 7 && !map.empty()) {
        const auto it = map.begin() + static_cast<long>(rng() % map.size());
        reference.erase(it->first);
        map.erase(it);
      } else if (choice < 8) {
        const int threshold = anyKey(rng);
        map.eraseIf([&](int key, double) { return key < threshold; });
        reference.erase(reference.begin(), reference.lower_bound(threshold));
      } else if (choice < 9 && step % 500 == 0) {
        map.clear();
        reference.clear();
      } else {
        const int key = anyKey(rng);
        ASSERT_EQ(map.find(key) == map.end(), reference.count(key) == 0) << "key " << key;
      }
      if (step % 100 == 0) expectSame(map, reference, keyRange + 2);
    }
    expectSame(map, reference, keyRange + 2);
  }
}

TEST(IntKeyMap, ErasingWhileWalkingVisitsEveryEntryOnce) {
  Map map;
  for (int key = 0; key < 100; ++key) map[key * 7] = key;
  std::vector<int> visited;
  for (auto it = map.begin(); it != map.end();) {
    visited.push_back(it->first);
    it = it->first % 3 == 0 ? map.erase(it) : std::next(it);
  }
  std::sort(visited.begin(), visited.end());
  ASSERT_EQ(visited.size(), 100u);
  for (int key = 0; key < 100; ++key) EXPECT_EQ(visited[size_t(key)], key * 7);
  EXPECT_EQ(map.size(), 66u);
  for (int key = 0; key < 100; ++key) EXPECT_EQ(map.count(key * 7), key * 7 % 3 == 0 ? 0u : 1u);
}

TEST(IntKeyMap, KeepsInsertionOrderAndRefusesMissingKeys) {
  Map map;
  EXPECT_THROW(map.at(1), std::out_of_range);
  EXPECT_EQ(map.find(1), map.end());
  for (const int key : {5, -3, 40, 0}) map[key] = key;
  EXPECT_EQ(map[7], 0.0);  // a missing key is inserted value-initialised
  std::vector<int> order;
  for (const auto &entry : map) order.push_back(entry.first);
  EXPECT_EQ(order, (std::vector<int>{5, -3, 40, 0, 7}));
  map.eraseIf([](int key, double) { return key == -3; });
  order.clear();
  for (const auto &entry : map) order.push_back(entry.first);
  EXPECT_EQ(order, (std::vector<int>{5, 40, 0, 7}));
  EXPECT_THROW(map.at(-3), std::out_of_range);
}

// Where a FragileValue throws, as an allocation can.
enum class Failing { NOTHING, MAKING, COPYING };

struct FragileValue {
  static inline Failing failing = Failing::NOTHING;

  FragileValue() {
    if (failing == Failing::MAKING) throw std::bad_alloc();
  }
  // Also what moves it: the insertion copies the new value into the entries, the entries'
  // growth copies them all.
  FragileValue(const FragileValue &other) : number(other.number) {
    if (failing == Failing::COPYING) throw std::bad_alloc();
  }
  FragileValue &operator=(const FragileValue &) = default;

  int number = -1;
};

// An insertion that throws leaves the map as it was: the key stays missing, the other entries
// stay, and a later insertion of the key works.
TEST(IntKeyMap, AnInsertionThatThrowsLeavesTheMapAsItWas) {
  for (const Failing failing : {Failing::MAKING, Failing::COPYING}) {
    SCOPED_TRACE(failing == Failing::MAKING ? "making the value" : "copying the value");
    util::IntKeyMap<FragileValue> map;
    for (int key = 0; key < 4; ++key) map[key].number = key;
    FragileValue::failing = failing;
    EXPECT_THROW(map[9], std::bad_alloc);
    FragileValue::failing = Failing::NOTHING;

    EXPECT_EQ(map.size(), 4u);
    EXPECT_EQ(map.count(9), 0u);
    EXPECT_EQ(map.find(9), map.end());
    EXPECT_THROW(map.at(9), std::out_of_range);
    for (int key = 0; key < 4; ++key) EXPECT_EQ(map.at(key).number, key);
    map[9].number = 9;
    EXPECT_EQ(map.size(), 5u);
    EXPECT_EQ(map.at(9).number, 9);
  }
}

}  // namespace
