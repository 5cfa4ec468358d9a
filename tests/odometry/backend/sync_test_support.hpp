#ifndef QUILVANE_TESTS_ODOMETRY_BACKEND_SYNC_TEST_SUPPORT_HPP
#define QUILVANE_TESTS_ODOMETRY_BACKEND_SYNC_TEST_SUPPORT_HPP

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "odometry/backend/sample_sync.hpp"
#include "tracker/scripted_image.hpp"

namespace testsupport {

// An image without pixels, known by its camera index.
inline std::unique_ptr<tracker::TrackerImage> blankImage(int cameraIndex) {
  return std::make_unique<ScriptedImage>(0, 0, nullptr, cameraIndex);
}

// The holders of one frame input, as a caller fills them.
struct FrameInput {
  std::unique_ptr<tracker::TrackerImage> first;
  std::unique_ptr<tracker::TrackerImage> second;
  std::vector<std::unique_ptr<tracker::TrackerImage>> further;
  std::unique_ptr<views::FrameVisualizationData> visualization;

  static FrameInput mono() {
    FrameInput input;
    input.first = blankImage(0);
    return input;
  }
  static FrameInput stereo() {
    FrameInput input = mono();
    input.second = blankImage(1);
    return input;
  }

  void offerTo(odometry::SampleSync &sync, double t, int tag) {
    sync.addFrame(t, tag, first, second, further, visualization);
  }
};

// Keeps concurrent participants within `lead` seconds of input time of the slowest one, as
// sensors that deliver in real time do, with a consumer that keeps up. Each participant announces
// its frontier (it has nothing earlier left to give) and a producer then waits until its next
// input is due. The slowest participant never waits, so nobody waits for ever; a participant that
// is done leaves the race.
class Pacer {
 public:
  Pacer(int participants, double lead) : frontiers(participants), lead(lead) {
    for (auto &frontier : frontiers) frontier.store(0.0);
  }

  void announce(int participant, double frontier) { frontiers[participant].store(frontier); }

  void advance(int participant, double frontier, double next) {
    announce(participant, frontier);
    while (next > slowest() + lead) std::this_thread::yield();
  }

  void finish(int participant) { announce(participant, std::numeric_limits<double>::infinity()); }

  // Whether every participant but `participant` has nothing earlier than `time` left to give.
  bool othersReached(int participant, double time) const {
    for (std::size_t other = 0; other < frontiers.size(); ++other) {
      if (static_cast<int>(other) != participant && frontiers[other].load() < time) return false;
    }
    return true;
  }

 private:
  double slowest() const {
    double slowest = std::numeric_limits<double>::infinity();
    for (const auto &frontier : frontiers) slowest = std::min(slowest, frontier.load());
    return slowest;
  }

  std::vector<std::atomic<double>> frontiers;
  const double lead;
};

// Producer threads that start together and pace themselves, while the calling thread consumes;
// the consumer is the last participant of the pacer.
class PacedProducers {
 public:
  using Producer = std::function<void(Pacer &pacer, int participant)>;
  // Returns whether it consumed something and, if so, sets the input time it reached.
  using Consumer = std::function<bool(double &reached)>;

  // With a `margin`, the consumer steps only once every producer has given all its inputs up to
  // `margin` seconds past the input time it reached: however the threads are scheduled, what it
  // consumes next is then the same as with the inputs in order.
  PacedProducers(std::vector<Producer> producers, double lead, double margin = -1.0)
      : producers(std::move(producers)),
        pacer(static_cast<int>(this->producers.size()) + 1, lead),
        margin(margin) {}

  // Consumes until every producer is done and nothing is left.
  void run(const Consumer &consume) {
    const int consumer = static_cast<int>(producers.size());
    std::atomic<bool> go{false};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int participant = 0; participant < consumer; ++participant) {
      threads.emplace_back([&, participant] {
        while (!go.load()) std::this_thread::yield();
        producers[participant](pacer, participant);
        pacer.finish(participant);
        ++finished;
      });
    }
    double reached = 0.0;
    const auto step = [&] {
      if (margin >= 0.0 && !pacer.othersReached(consumer, reached + margin)) return false;
      if (!consume(reached)) return false;
      pacer.announce(consumer, reached);
      return true;
    };
    go = true;
    while (finished.load() < consumer) {
      if (!step()) std::this_thread::yield();
    }
    for (auto &thread : threads) thread.join();
    while (step()) {
    }
  }

 private:
  std::vector<Producer> producers;
  Pacer pacer;
  const double margin;
};

}  // namespace testsupport

#endif
