// The engine driven from several threads at once: the worker, jobs from other threads, parameter
// texts during inputs, drawing during the teardown, and all of it together.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "api/engine_fixtures.hpp"
#include "api/internal/output.hpp"
#include "api/internal/pose_history.hpp"
#include "quilvane/bitmap.hpp"
#include "quilvane/visualization.hpp"
#include "support/gate.hpp"
#include "support/sanitizer.hpp"
#include "support/thread_names.hpp"

namespace {

using namespace enginetest;
using quilvane::ColorFormat;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::currentThreadName;
using testsupport::Gate;
using testsupport::threadsNamed;

const char kWorkerName[] = "vioProcQueue";

std::unique_ptr<quilvane::Vio> buildEngine(const std::string &yaml) {
  return buildStereoRigEngine(yaml);
}

bool allZero(const quilvane::Bitmap &bitmap) {
  quilvane::Bitmap &pixels = const_cast<quilvane::Bitmap &>(bitmap);
  return cv::countNonZero(pixels.asOpenCV().reshape(1)) == 0;
}

void clear(quilvane::Bitmap &bitmap) { bitmap.asOpenCV().setTo(0); }

TEST(EngineProcessing, WithAWorkerOutputsArriveOnVioProcQueue) {
  {
    auto vio = buildEngine(outputEveryFrameYaml(false, 3));
    OutputCollector outputs;
    std::string callbackThread;
    vio->setOutputCallback([&](std::shared_ptr<const quilvane::VioOutput> output) {
      callbackThread = currentThreadName();
      outputs.callback()(output);
    });
    feedFeatureFrames(*vio, 0.5);
    outputs.waitFor(3);
    EXPECT_EQ(callbackThread, kWorkerName);
    EXPECT_EQ(threadsNamed(kWorkerName), 1);
  }
  EXPECT_EQ(threadsNamed(kWorkerName), 0);
}

class EngineBackPressure : public ::testing::TestWithParam<unsigned> {};

// The worker is held in the callback of the first output while a producer feeds on. The job
// that runs it was enqueued by gyroscope sample J, J at most the frame's sample index plus the
// synchroniser's lag (and a step or two of slack); while it runs the producer may have returned
// from at most J + size - 1 addGyro calls.
TEST_P(EngineBackPressure, CallerNeverRunsMoreThanTheRingAhead) {
  const unsigned size = GetParam();
  auto vio = buildEngine(outputEveryFrameYaml(false, size));
  const unsigned lag = engineOf(*vio).getParameters().odometry.sampleSyncLag;
  Gate entered, release;
  std::atomic<int> returned{0};
  std::atomic<int> returnedWhileHeld{-1};
  std::atomic<double> firstOutputTime{-1};
  std::atomic<bool> first{true};
  vio->setOutputCallback([&](std::shared_ptr<const quilvane::VioOutput> output) {
    if (!first.exchange(false)) return;
    firstOutputTime = output->pose.time;
    entered.open();
    release.waitOpen();
    returnedWhileHeld = returned.load();
  });

  std::thread producer([&] {
    const std::vector<quilvane::MonocularFeature> features = gridFeatures(100);
    for (int i = 0; i < 400; ++i) {
      const double t = i / IMU_RATE;
      if (i % 10 == 0) vio->addFrameMonoFeatures(t, WIDTH, HEIGHT, features.data(), 100, 0);
      vio->addAcc(t, {0, 0, 9.81});
      vio->addGyro(t, {0, 0, 0});
      ++returned;
    }
  });
  entered.waitOpen();
  release.open();
  producer.join();

  const double bound = firstOutputTime * IMU_RATE + lag + size + 3;
  EXPECT_GE(returnedWhileHeld.load(), 1);
  EXPECT_LE(returnedWhileHeld.load(), bound);
  EXPECT_LT(bound, 400) << "the test would not see a producer that runs ahead";
}

INSTANTIATE_TEST_SUITE_P(RingSizes, EngineBackPressure, ::testing::Values(1u, 4u));

// An engine with a worker held in the callback of its first output until `release` opens, and
// more jobs queued behind it; fewer than the ring holds, so that feeding never waits.
struct HeldWorker {
  HeldWorker() : vio(buildEngine(outputEveryFrameYaml(false, 256))) {
    vio->setOutputCallback([this](std::shared_ptr<const quilvane::VioOutput>) {
      if (outputs++ > 0) return;
      entered.open();
      release.waitOpen();
    });
    feedFeatureFrames(*vio, 1.0);
    entered.waitOpen();
  }

  // Declared before the engine, whose worker may use them until it goes.
  Gate entered, release;
  std::atomic<int> outputs{0};
  std::unique_ptr<quilvane::Vio> vio;
};

TEST(EngineProcessing, DestructionWhileJobsAreQueuedCompletesCleanly) {
  HeldWorker held;
  std::thread destroyer([&held] { held.vio.reset(); });
  held.release.open();
  destroyer.join();
  EXPECT_GE(held.outputs.load(), 1);
  EXPECT_EQ(threadsNamed(kWorkerName), 0);
}

// Without a worker the jobs run on their callers' threads: control jobs from a second thread
// wait for the processing step that the feeding thread is running, and the other way round.
TEST(EngineJobs, ControlJobsFromASecondThreadWithoutAWorker) {
  auto vio = buildEngine(outputEveryFrameYaml(false, 0));
  api::InternalAPIImplementation &engine = engineOf(*vio);
  OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());
  std::atomic<bool> fed{false};
  int rounds = 0;
  std::thread control([&] {
    for (; rounds < 200 && (rounds < 2 || !fed); ++rounds) {
      engine.lockBiases();
      engine.setParameterString(rounds % 2 == 0 ? "outputJsonExtras true"
                                                : "outputJsonExtras false");
      cv::Mat picture;
      engine.visualizeKfCorrelation(picture);
      EXPECT_FALSE(picture.empty());
    }
  });
  feedFeatureFrames(*vio, 1.0);
  fed = true;
  control.join();
  EXPECT_GT(outputs.count(), 10u);
  EXPECT_EQ(engine.getParameters().odometry.outputJsonExtras, rounds % 2 == 1);
}

// Parameter texts change the record that the frame, GNSS and pose inputs read on their threads.
TEST(EngineJobs, ParameterTextsWhileInputsComeFromOtherThreads) {
  auto vio = buildEngine(outputEveryFrameYaml(false, 2));
  api::InternalAPIImplementation &engine = engineOf(*vio);
  OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());
  const int fixes = 50;  // of each kind
  std::thread gnss([&] {
    for (int i = 0; i < fixes; ++i) {
      vio->addGnss(0.01 * i, {60.0 + 1e-6 * i, 24.0, 10.0}, {{{4, 0, 0}, {0, 4, 0}, {0, 0, 9}}});
    }
  });
  std::thread poses([&] {
    for (int i = 0; i < fixes; ++i) engine.addExternalCameraPoseA({0.01 * i, {}, {0, 0, 0, 1}});
  });
  std::thread parameters([&] {
    for (int i = 0; i < 20; ++i) {
      engine.setParameterString(i % 2 == 0 ? "useGnss false;maxTracks 150"
                                           : "useGnss true;maxTracks 200");
    }
  });
  const std::vector<std::uint8_t> frame = texturedFrame(1);
  feedStill(*vio, 0.5, [&](double t, int) {
    vio->addFrameMonoData(t, WIDTH, HEIGHT, frame.data(), ColorFormat::GRAY, 0);
  });
  gnss.join();
  poses.join();
  parameters.join();
  EXPECT_TRUE(engine.getParameters().odometry.useGnss);
  EXPECT_EQ(engine.getParameters().tracker.maxTracks, 200);
  EXPECT_EQ(engine.getPoseHistory(static_cast<int>(api::PoseHistory::GPS)).size(), 50u);
  EXPECT_EQ(
      engine.getPoseHistory(static_cast<int>(api::PoseHistory::EXTERNAL_CAMERA_A)).size(), 50u);
  EXPECT_GT(outputs.count(), 0u);
}

// The checks of a parameter text, its trial odometry and the settings the running engine is
// made for among them, run on the caller's thread: while the worker is held in the output
// callback, texts they refuse fail at once and change nothing (checked inside a job, they would
// wait for the held worker; the bound turns that wait into a failure).
TEST(EngineJobs, ParameterTextsAreCheckedWithoutWaitingForProcessing) {
  HeldWorker held;
  api::InternalAPIImplementation &engine = engineOf(*held.vio);
  const int maxTracks = engine.getParameters().tracker.maxTracks;
  std::future<std::vector<std::string>> refusals = std::async(std::launch::async, [&engine] {
    std::vector<std::string> errors;
    for (const char *text : {"maxTracks 300;visualUpdateForEveryNFrame 0",
                             "maxTracks 300;noSuchKey 1", "maxTracks 300;cameraTrailLength 30"}) {
      try {
        engine.setParameterString(text);
        errors.push_back("accepted");
      } catch (const std::invalid_argument &e) {
        errors.push_back(std::string("invalid_argument: ") + e.what());
      } catch (const std::runtime_error &e) {
        errors.push_back(std::string("runtime_error: ") + e.what());
      }
    }
    return errors;
  });
  const bool answered =
      refusals.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  held.release.open();
  EXPECT_TRUE(answered) << "a check waited for the processing";
  EXPECT_THAT(refusals.get(),
              ElementsAre(AllOf(StartsWith("invalid_argument: "),
                                HasSubstr("visualUpdateForEveryNFrame")),
                          "runtime_error: unused key(s): noSuchKey",
                          HasSubstr("invalid_argument: cameraTrailLength cannot change")));
  EXPECT_EQ(engine.getParameters().tracker.maxTracks, maxTracks);
  engine.setParameterString("maxTracks 300");
  EXPECT_EQ(engine.getParameters().tracker.maxTracks, 300);
}

// Texts from two threads are applied one after the other, each to what the other left: neither
// thread's change is lost.
TEST(EngineJobs, ParameterTextsFromTwoThreadsKeepBothChanges) {
  auto vio = buildEngine(outputEveryFrameYaml(false, 2));
  api::InternalAPIImplementation &engine = engineOf(*vio);
  const int rounds = 20;
  const auto changing = [&](const std::string &key) {
    return std::thread([&engine, key] {
      for (int i = 1; i <= rounds; ++i) engine.setParameterString(key + " " + std::to_string(i));
    });
  };
  std::thread tracks = changing("maxTracks");
  std::thread updates = changing("maxVisualUpdates");
  feedFeatureFrames(*vio, 0.5);
  tracks.join();
  updates.join();
  EXPECT_EQ(engine.getParameters().tracker.maxTracks, rounds);
  EXPECT_EQ(engine.getParameters().odometry.maxVisualUpdates, rounds);
}

// What an output's histories hold, summed: changes if any pose of them changes.
struct HistorySum {
  std::size_t poses = 0;
  double sum = 0.0;
  bool operator==(const HistorySum &other) const {
    return poses == other.poses && sum == other.sum;
  }
};

HistorySum historySum(const quilvane::VioOutput &output) {
  HistorySum total;
  for (const auto &entry : dynamic_cast<const api::InternalAPI::Output &>(output).poseHistories) {
    for (const quilvane::Pose &pose : entry.second) {
      ++total.poses;
      total.sum += pose.time + pose.position.x + pose.position.y + pose.position.z;
    }
  }
  return total;
}

// Outputs share the engine's histories: a thread that reads the delivered outputs while the
// worker appends to the histories, cuts them at the views' bound and moves them to larger
// storage, and while a host thread adds external poses, reads each output's histories as they
// were when it was delivered.
TEST(EngineProcessing, OutputsKeepTheirHistoriesWhileTheEngineAppends) {
  auto vio = buildEngine(outputEveryFrameYaml(false, 2));
  api::InternalAPI &engine = engineOf(*vio);
  engine.setPoseHistory(api::PoseHistory::OUR, trajectoryBeforeTheSession(7400));
  std::mutex mutex;
  std::condition_variable delivered;
  std::deque<std::pair<std::shared_ptr<const quilvane::VioOutput>, HistorySum>> unread;
  bool fed = false;
  vio->setOutputCallback([&](std::shared_ptr<const quilvane::VioOutput> output) {
    const HistorySum sum = historySum(*output);
    std::lock_guard<std::mutex> lock(mutex);
    unread.emplace_back(std::move(output), sum);
    delivered.notify_one();
  });
  int read = 0, changed = 0;
  std::thread reader([&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      delivered.wait(lock, [&] { return fed || !unread.empty(); });
      if (unread.empty()) return;
      const auto output = std::move(unread.front());
      unread.pop_front();
      lock.unlock();
      if (!(historySum(*output.first) == output.second)) ++changed;
      ++read;
      lock.lock();
    }
  });
  // Through two moves of the external history's storage, at 256 and 512 poses.
  std::thread externalPoses([&] {
    for (int k = 0; k < 600; ++k) engine.addExternalPose({0.001 * k, {0, 0, 0}, {0, 0, 0, 1}});
  });
  // Triggers between a frame's time and the sample before it are answered at the frame's time,
  // with a warning.
  testing::internal::CaptureStderr();
  feedFeatureFramesWithTriggers(*vio, 1.0, 500.0, [](double) {});
  externalPoses.join();
  // Every job enqueued before it has run when it returns.
  engine.setParameterString("maxTracks 200");
  testing::internal::GetCapturedStderr();
  {
    std::lock_guard<std::mutex> lock(mutex);
    fed = true;
    delivered.notify_one();
  }
  reader.join();
  EXPECT_EQ(changed, 0);
  EXPECT_GT(read, 400);
}

// A host thread draws the views while another tears them down: the drawing in progress ends
// first, and later drawings draw nothing instead of bringing the views back.
TEST(EngineViews, DestroyOpenGlWhileAnotherThreadDraws) {
  auto vio = buildEngine(outputEveryFrameYaml(false, 2));
  api::InternalAPI &engine = engineOf(*vio);
  const auto video = vio->createVisualization("VIDEO");
  const auto map = vio->createVisualization("POSE");
  vio->setOutputCallback([&](std::shared_ptr<const quilvane::VioOutput> output) {
    video->update(output);
    map->update(output);
  });
  const std::vector<std::uint8_t> frame = texturedFrame(1);
  feedStill(*vio, 0.3, [&](double t, int) {
    vio->addFrameMonoData(t, WIDTH, HEIGHT, frame.data(), ColorFormat::GRAY, 0);
  });
  const auto frameBitmap = quilvane::Bitmap::create(WIDTH, HEIGHT, ColorFormat::RGBA);
  const auto mapBitmap = quilvane::Bitmap::create(200, 200, ColorFormat::RGB);

  Gate drawn;
  std::atomic<bool> tornDown{false};
  bool drewBeforeTeardown = false, drewAfterTeardown = true;
  std::thread drawing([&] {
    for (bool first = true;; first = false) {
      const bool last = tornDown;
      video->visualize(*frameBitmap);
      map->visualize(*mapBitmap);
      if (first) {
        drewBeforeTeardown = !allZero(*frameBitmap) && !allZero(*mapBitmap);
        drawn.open();
      }
      if (last) break;
    }
    clear(*frameBitmap);
    clear(*mapBitmap);
    video->visualize(*frameBitmap);
    map->visualize(*mapBitmap);
    drewAfterTeardown = !allZero(*frameBitmap) || !allZero(*mapBitmap);
  });
  drawn.waitOpen();
  engine.destroyOpenGl();
  tornDown = true;
  drawing.join();

  EXPECT_TRUE(drewBeforeTeardown);
  EXPECT_FALSE(drewAfterTeardown);
  EXPECT_FALSE(map->ready());
  EXPECT_THROW(engine.getViewRenderer(), std::logic_error);
  EXPECT_THROW(video->createDefaultBitmap(), std::logic_error);
  EXPECT_THROW(engine.setTrajectoryEnabled(api::PoseHistory::GPS, false), std::logic_error);
}

// Four feeding threads, a drawing thread, parameter texts overlapping changes of the drawing
// settings, and the teardown at once, then the engine's destruction.
TEST(EngineStress, FeedingDrawingParameterTextsAndTeardownTogether) {
  const double seconds = testsupport::simulatedSeconds(2.0, 0.5);
  auto vio = buildEngine(outputEveryFrameYaml(false, 2) + "useGnss: true\n");
  api::InternalAPI &engine = engineOf(*vio);
  const auto video = vio->createVisualization("VIDEO");
  const auto map = vio->createVisualization("POSE");
  std::atomic<int> outputs{0};
  vio->setOutputCallback([&](std::shared_ptr<const quilvane::VioOutput> output) {
    ++outputs;
    video->update(output);
    map->update(output);
  });

  testing::internal::CaptureStderr();
  Gate halfway;
  std::vector<std::thread> feeders;
  feeders.emplace_back([&] {
    const int samples = static_cast<int>(seconds * IMU_RATE);
    for (int i = 0; i < samples; ++i) {
      addStillImu(*vio, i / IMU_RATE);
      if (i == samples / 2) halfway.open();
    }
  });
  feeders.emplace_back([&] {
    const std::vector<std::uint8_t> frame = texturedFrame(1);
    for (int j = 0; j < static_cast<int>(seconds * FRAME_RATE); ++j) {
      vio->addFrameMonoData(j / FRAME_RATE, WIDTH, HEIGHT, frame.data(), ColorFormat::GRAY, 0);
    }
  });
  feeders.emplace_back([&] {
    for (int k = 0; k < static_cast<int>(seconds * 10); ++k) {
      vio->addGnss(0.1 * k, {60.0, 24.0 + 1e-6 * k, 10.0}, {{{4, 0, 0}, {0, 4, 0}, {0, 0, 9}}});
    }
  });
  feeders.emplace_back([&] {
    for (int k = 0; k < static_cast<int>(seconds * 10); ++k) {
      vio->addTrigger(0.1 * k + 0.05, k + 1);
      engine.addExternalPose({0.1 * k, {0.01 * k, 0, 0}, {0, 0, 0, 1}});
      engine.getPoseHistory(static_cast<int>(api::PoseHistory::OUR));
    }
  });
  std::atomic<bool> stop{false};
  std::thread drawing([&] {
    const auto frameBitmap = quilvane::Bitmap::create(WIDTH, HEIGHT, ColorFormat::RGBA);
    const auto mapBitmap = quilvane::Bitmap::create(200, 200, ColorFormat::RGB);
    while (!stop) {
      video->visualize(*frameBitmap);
      map->visualize(*mapBitmap);
    }
  });

  halfway.waitOpen();
  // Parameter texts copy the drawing settings that these calls write.
  std::atomic<bool> textsGiven{false};
  std::thread drawingSettings([&] {
    for (int k = 0; !textsGiven; ++k) {
      engine.setDrawMode(k % 2 == 0 ? 2 : 4);
      engine.setDrawAuxiliaryView(k % 2 == 0);
    }
  });
  for (const char *text : {"maxTracks 150", "outputJsonExtras true", "maxTracks 200"}) {
    engine.setParameterString(text);
  }
  textsGiven = true;
  drawingSettings.join();
  engine.destroyOpenGl();
  for (std::thread &feeder : feeders) feeder.join();
  stop = true;
  drawing.join();
  vio.reset();
  // The threads feed without keeping in step, so how many frames the odometry could use (and
  // how many outputs it made) depends on the timing; what counts is that all of it ends.
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(warnings.find("ERROR"), std::string::npos) << warnings;
}

}  // namespace
