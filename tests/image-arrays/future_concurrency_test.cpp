// Futures waited on and resolved from several threads.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "image-arrays/future.hpp"

namespace {

using accelerated::Future;
using accelerated::Promise;

TEST(Future, InstantlyResolvedReturnsOnAnyThread) {
  Future future = Future::instantlyResolved();
  future.wait();
  std::thread([future]() mutable { future.wait(); }).join();
  // Two calls give two distinct states, so instantly resolved futures share nothing with each
  // other.
  EXPECT_NE(Future::instantlyResolved().state, future.state);
}

TEST(Promise, ResolveReleasesEveryWaiterOfEveryFuture) {
  auto promise = Promise::create();
  std::vector<Future> futures = {promise->getFuture(), promise->getFuture(), promise->getFuture()};
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  // Only the first two futures get a waiting thread. The third, and one requested after the
  // resolve, are waited on at the end, so late waits must return as well.
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&futures, &released, i] {
      futures[i].wait();
      ++released;
    });
  }
  // Holds whether or not the threads have started yet, since none can get past wait() before the
  // resolve.
  EXPECT_EQ(released.load(), 0);
  std::thread([&promise] { promise->resolve(); }).join();
  for (auto &waiter : waiters) waiter.join();
  EXPECT_EQ(released.load(), 2);
  futures[2].wait();
  promise->getFuture().wait();
}

}  // namespace
