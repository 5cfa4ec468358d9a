#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "assertion_matcher.hpp"
#include "image-arrays/future.hpp"

namespace {

using accelerated::Future;
using accelerated::Promise;

TEST(Future, InstantlyResolvedReturnsOnAnyThread) {
  Future future = Future::instantlyResolved();
  future.wait();
  std::thread([future]() mutable { future.wait(); }).join();
  EXPECT_NE(Future::instantlyResolved().state, future.state);
}

TEST(Promise, ResolveReleasesEveryWaiterOfEveryFuture) {
  auto promise = Promise::create();
  std::vector<Future> futures = {promise->getFuture(), promise->getFuture(), promise->getFuture()};
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&futures, &released, i] {
      futures[i].wait();
      ++released;
    });
  }
  EXPECT_EQ(released.load(), 0);
  std::thread([&promise] { promise->resolve(); }).join();
  for (auto &waiter : waiters) waiter.join();
  EXPECT_EQ(released.load(), 2);
  futures[2].wait();
  promise->getFuture().wait();
}

TEST(Promise, SecondResolveThrowsAndTheFirstStands) {
  auto promise = Promise::create();
  Future future = promise->getFuture();
  promise->resolve();
  try {
    promise->resolve();
    FAIL() << "second resolve did not throw";
  } catch (const std::future_error &e) {
    EXPECT_EQ(e.code(), std::future_errc::promise_already_satisfied);
  }
  future.wait();
}

TEST(Promise, FuturesOutliveTheResolvedPromise) {
  std::weak_ptr<Future::State> watch;
  Future future;
  {
    auto promise = Promise::create();
    future = promise->getFuture();
    promise->resolve();
    watch = future.state;
  }
  future.wait();
  EXPECT_FALSE(watch.expired());
  future = Future();
  EXPECT_TRUE(watch.expired());
}

TEST(FutureDeathTest, WaitWithoutStateFails) {
  Future empty;
  EXPECT_ASSERTION(empty.wait(), "state");
}

}  // namespace
