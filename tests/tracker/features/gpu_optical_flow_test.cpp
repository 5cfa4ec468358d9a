/*
 * Checks the parts of the GPU optical flow that can be tested as plain text and numbers: the
 * generated shaders, the upload of start positions and the decoding of the packed result. Shaders
 * are compared by their opening constants alone, so their bodies are not covered. The constants
 * tie in with the transfers: the encode step's scale of 20 and lost code 65535 are what the
 * decoding test unpacks.
 */
#include "tracker/features/gpu_optical_flow.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "commandline/parameters.hpp"

namespace {

using tracker::GpuFlowStep;
using Status = tracker::Feature::Status;

// Numbers are compared as printed text, so a change in formatting fails the test even when the
// value is the same.
const char *const DEFAULT_HEADER =
    "#define WINDOW_W 15\n"
    "const float PIX_COORD_NA = float(-1e+06);\n"
    "const float GRADIENT_SCALE = float(0.000122549);\n";

bool startsWith(const std::string &text, const std::string &prefix) {
  return text.rfind(prefix, 0) == 0;
}

TEST(GpuFlowShaders, HeadersCarryTheWindowAndThresholds) {
  TrackerParameters parameters;
  for (GpuFlowStep step : {GpuFlowStep::HESSIAN_SUM, GpuFlowStep::RESIDUAL_SUM}) {
    EXPECT_TRUE(startsWith(tracker::gpuFlowShader(step, parameters),
                           std::string(DEFAULT_HEADER) + "#define INPUT_FEATURE_COORDS u_texture1\n"))
        << int(step);
  }
  EXPECT_TRUE(startsWith(tracker::gpuFlowShader(GpuFlowStep::HESSIAN_INVERSE, parameters),
                         std::string(DEFAULT_HEADER) +
                             "const float MIN_DET = 2e-7;\n"
                             "const float MIN_EIG_THR = float(6.25e-05);\n"
                             "#define INPUT_HESSIAN_SUM u_texture\n"));
  EXPECT_TRUE(startsWith(tracker::gpuFlowShader(GpuFlowStep::UPDATE, parameters),
                         std::string(DEFAULT_HEADER) +
                             "const float OUTPUT_MULTIPLIER = float(1);\n"));
  // A position found on one level doubles on the next finer one, which has twice the resolution,
  // hence 2 in place of 1.
  EXPECT_TRUE(startsWith(tracker::gpuFlowShader(GpuFlowStep::UPDATE_TO_FINER_LEVEL, parameters),
                         std::string(DEFAULT_HEADER) +
                             "const float OUTPUT_MULTIPLIER = float(2);\n"));
  EXPECT_TRUE(startsWith(tracker::gpuFlowShader(GpuFlowStep::ENCODE, parameters),
                         "#define PIX_COORD_NA -1000000\n"
                         "#define FIX_SCALE float(20)\n"
                         "#define OUT_NA 65535\n"));

  // The window constant is the half width: 9 gives 4, rounded down. The eigenvalue threshold is
  // divided by 16, so 0.01 becomes 0.000625.
  parameters.pyrLKWindowSize = 9;
  parameters.pyrLKMinEigThreshold = 0.01;
  EXPECT_TRUE(startsWith(tracker::gpuFlowShader(GpuFlowStep::HESSIAN_INVERSE, parameters),
                         "#define WINDOW_W 4\n"
                         "const float PIX_COORD_NA = float(-1e+06);\n"
                         "const float GRADIENT_SCALE = float(0.000122549);\n"
                         "const float MIN_DET = 2e-7;\n"
                         "const float MIN_EIG_THR = float(0.000625);\n"));
}

TEST(GpuFlowTransfers, StartPointsAreScaledToTheTopLevel) {
  const std::vector<cv::Point2f> points = {{64, 32}, {3, 5}};
  const std::vector<cv::Point2f> guesses = {{72, 40}, {-8, 1000}};
  std::vector<float> upload = {99};
  // Level 3 divides by 2^3 = 8, and each point takes four floats, start then guess: (64, 32) and
  // (72, 40) become 8, 4, 9, 5. Negative guesses are not clamped, as -8 gives -1.
  tracker::encodeFlowStart(points.data(), guesses.data(), 2, 3, upload);
  EXPECT_EQ(upload, (std::vector<float>{8, 4, 9, 5, 0.375f, 0.625f, -1, 125}));
  // Without guesses every target starts at its template.
  tracker::encodeFlowStart(points.data(), nullptr, 2, 0, upload);
  EXPECT_EQ(upload, (std::vector<float>{64, 32, 64, 32, 3, 5, 3, 5}));
}

TEST(GpuFlowTransfers, DecodesTwentiethsOfAPixelAndLostPoints) {
  // Per point: x code, then y code, each low byte first.
  const std::vector<std::uint8_t> bytes = {
      0xA0, 0x0F, 0x64, 0x00,  // 4000, 100: (200, 5)
      0xFF, 0xFF, 0x01, 0x00,  // x lost
      0x01, 0x00, 0xFF, 0xFF,  // y lost
      0xFE, 0xFF, 0x00, 0x00,  // 65534, 0: the largest position
  };
  // The preset (7, 7) must survive for lost points: a position is overwritten only when both of
  // its codes are valid.
  std::vector<cv::Point2f> to(4, cv::Point2f(7, 7));
  std::vector<Status> status(4, Status::FLOW_FAILED);
  tracker::decodeFlowResult(bytes, 4, to.data(), status.data());
  EXPECT_EQ(status, (std::vector<Status>{Status::OK, Status::FLOW_FAILED, Status::FLOW_FAILED,
                                         Status::OK}));
  EXPECT_EQ(to[0], cv::Point2f(200, 5));
  EXPECT_EQ(to[1], cv::Point2f(7, 7));
  EXPECT_EQ(to[2], cv::Point2f(7, 7));
  EXPECT_EQ(to[3], cv::Point2f(3276.7f, 0));
  // Five points need 20 bytes and there are 16.
  EXPECT_THROW(tracker::decodeFlowResult(bytes, 5, to.data(), status.data()), std::out_of_range);
}

}  // namespace
