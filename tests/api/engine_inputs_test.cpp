#include <gtest/gtest.h>

#include "api/engine_fixtures.hpp"

namespace {

using namespace enginetest;

TEST(EngineInputs, MonoGrayFramesYieldOutputs) {
  std::unique_ptr<quilvane::Vio> vio = quilvane::Vio::builder()
                                           .setCalibrationJSON(stereoCalibration())
                                           .setConfigurationYAML(outputEveryFrameYaml(false))
                                           .build();
  OutputCollector outputs;
  vio->setOutputCallback(outputs.callback());
  const std::vector<std::uint8_t> frame = texturedFrame(1);
  feedStill(*vio, 1.0, [&](double t, int) {
    vio->addFrameMonoData(t, WIDTH, HEIGHT, frame.data(), quilvane::ColorFormat::GRAY, 0);
  });
  EXPECT_GT(outputs.count(), 10u);
}

}  // namespace
