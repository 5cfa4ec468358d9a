/*
 * Pins down what finalizeCameraParameters makes of the flat tracker and odometry settings: the
 * camera records in parameters.calibration, the settings it writes back and the warnings it
 * prints. A test fills a fresh Parameters, passes it once through finalize and then reads the
 * result from the same object. Because finalize returns the captured text, the tables can demand
 * an exact warning or, with an empty string, silence. Expected transforms are built from the
 * helpers below and compared exactly. The last test covers scaleIntrinsics, which works on the
 * tracker settings alone.
 */
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <cmath>
#include <string>
#include <vector>

#include "commandline/camera_setting_warnings.hpp"
#include "commandline/camera_settings.hpp"
#include "commandline/parameters.hpp"

namespace {

using tracker::CameraModel;

// Camera 0's transform when no list is given: x is kept, y and z are negated, which is a half turn
// about the x axis without translation.
Eigen::Matrix4d defaultImuToCamera() {
  return Eigen::Vector4d(1, -1, -1, 1).asDiagonal();
}

// Adds to the translation column instead of replacing it, so a translation already there survives:
// (13, 14, 15) with the default baseline becomes (13.0075, 14.013, 14.9997). The matrix is taken
// by value, so the caller's own stays unchanged.
Eigen::Matrix4d withTranslation(Eigen::Matrix4d transform, const Eigen::Vector3d &translation) {
  transform.block<3, 1>(0, 3) += translation;
  return transform;
}

// Its length, sqrt(0.0075² + 0.013² + 0.0003²) = 0.0150113, is the baseline figure the expected
// warnings quote.
const Eigen::Vector3d kDefaultBaseline(0.0075, 0.013, -0.0003);

// A record without calibrated cameras, as the defaults are: camera 1 is made up under useStereo.
const std::string kDefaultDerivationWarning = camerawarnings::oneCameraUnderStereo();

// Finalises and returns the warnings it wrote.
std::string finalize(Parameters &parameters) {
  ::testing::internal::CaptureStderr();
  parameters.finalizeCameraParameters();
  // This also ends the capture. googletest allows one stderr capture at a time, so the table loops
  // can call finalize again only because each call closes its own.
  return ::testing::internal::GetCapturedStderr();
}

TEST(CalibrationFinalizationTest, Defaults) {
  Parameters parameters;
  // The defaults take useStereo with camera 1 made from camera 0.
  EXPECT_EQ(finalize(parameters), kDefaultDerivationWarning);
  const auto &cameras = parameters.calibration.cameras;
  ASSERT_EQ(cameras.size(), 2u);

  EXPECT_EQ(cameras[0].imuToCamera, defaultImuToCamera());
  EXPECT_EQ(cameras[1].imuToCamera, withTranslation(defaultImuToCamera(), kDefaultBaseline));
  // -1 marks an intrinsic nobody set; it reaches the records as it is, for the made-up camera 1
  // too.
  for (const CameraCalibration &camera : cameras) {
    EXPECT_EQ(camera.intrinsics.focalLengthX, -1);
    EXPECT_EQ(camera.intrinsics.focalLengthY, -1);
    EXPECT_EQ(camera.intrinsics.principalPointX, -1);
    EXPECT_EQ(camera.intrinsics.principalPointY, -1);
    EXPECT_EQ(camera.intrinsics.model, CameraModel::PINHOLE);
    EXPECT_EQ(camera.intrinsics.distortionCoefficients, std::vector<double>{0});
  }
  // The identity holds while outputCameraPose is left alone;
  // StereoFlipHackTurnsOnlyTheSecondCamera switches it on and expects camera 0's transform here.
  EXPECT_EQ(parameters.calibration.imuToOutput, Eigen::Matrix4d::Identity());
}

TEST(CalibrationFinalizationTest, FocalLengthDefaults) {
  Parameters parameters;
  parameters.tracker.focalLength = 500;
  // Deliberately at odds with focalLength: the common value wins on both axes, so 510 is
  // overwritten by 500 in the settings and in the record.
  parameters.tracker.focalLengthY = 510;
  parameters.tracker.principalPointX = 320;
  parameters.tracker.principalPointY = 240;
  parameters.tracker.distortionCoeffs = {0.1, 0.2, 0.3};
  // Given without a second focal length, this list has no effect: camera 1 ends up with camera 0's
  // three coefficients, not {0.5}.
  parameters.tracker.secondDistortionCoeffs = {0.5};
  finalize(parameters);
  EXPECT_EQ(parameters.tracker.focalLengthX, 500);
  EXPECT_EQ(parameters.tracker.focalLengthY, 500);
  const auto &first = parameters.calibration.cameras[0].intrinsics;
  EXPECT_EQ(first.focalLengthX, 500);
  EXPECT_EQ(first.focalLengthY, 500);
  EXPECT_EQ(first.principalPointX, 320);
  EXPECT_EQ(first.principalPointY, 240);
  EXPECT_EQ(first.distortionCoefficients, (std::vector<double>{0.1, 0.2, 0.3}));
  // Without its own focal length the second camera copies the first, distortion included; its
  // principal point gets no default.
  const auto &second = parameters.calibration.cameras[1].intrinsics;
  EXPECT_EQ(second.focalLengthX, 500);
  EXPECT_EQ(second.focalLengthY, 500);
  EXPECT_EQ(second.principalPointX, -1);
  EXPECT_EQ(second.distortionCoefficients, (std::vector<double>{0.1, 0.2, 0.3}));
}

TEST(CalibrationFinalizationTest, SecondFocalLength) {
  for (const bool useStereo : {true, false}) {
    Parameters parameters;
    parameters.tracker.useStereo = useStereo;
    parameters.tracker.focalLength = 500;
    parameters.tracker.secondFocalLength = 400;
    parameters.tracker.secondDistortionCoeffs = {0.5, 0.25};
    finalize(parameters);
    // secondFocalLength is spread to its x and y settings only under useStereo. With stereo off
    // both stay at the unset -1, and the record repeats that.
    const double expected = useStereo ? 400 : -1;
    EXPECT_EQ(parameters.tracker.secondFocalLengthX, expected);
    EXPECT_EQ(parameters.tracker.secondFocalLengthY, expected);
    // Camera 1's record is built with stereo off as well, so index 1 exists in both runs, and its
    // own distortion list is used in both.
    const auto &second = parameters.calibration.cameras[1].intrinsics;
    EXPECT_EQ(second.focalLengthX, expected);
    EXPECT_EQ(second.focalLengthY, expected);
    EXPECT_EQ(second.distortionCoefficients, (std::vector<double>{0.5, 0.25}));
  }
}

TEST(CalibrationFinalizationTest, ImuToCameraMatrixByListLength) {
  // The lists are read column by column while Eigen's comma initialiser fills row by row, so the
  // literals look transposed: the list's second value, 2, lands in row 1, column 0.
  Eigen::Matrix4d nine = Eigen::Matrix4d::Identity();
  nine.topLeftCorner<3, 3>() << 1, 4, 7,  //
      2, 5, 8,                            //
      3, 6, 9;
  // All 16 values are taken as they stand. 13, 14 and 15 become the translation, and the bottom
  // row stays 4, 8, 12, 16 rather than being forced to 0, 0, 0, 1.
  Eigen::Matrix4d sixteen;
  sixteen << 1, 5, 9, 13,  //
      2, 6, 10, 14,        //
      3, 7, 11, 15,        //
      4, 8, 12, 16;
  const struct {
    std::vector<double> values;
    Eigen::Matrix4d expected;
    std::string warning;
  } cases[] = {
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, nine, ""},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, sixteen, ""},
      {{2, 3, 4}, Eigen::Vector4d(2, 3, 4, 1).asDiagonal(), ""},
      {{1, 2, 3, 4, 5},
       Eigen::Matrix4d::Identity(),
       camerawarnings::identityForCount("imuToCameraMatrix", 5)},
      // No reader leaves the list empty (its default has 9 values, the calibration gives 16):
      // empty is a list given, not one missing.
      {{}, Eigen::Matrix4d::Identity(), camerawarnings::identityForCount("imuToCameraMatrix", 0)},
      {{1}, Eigen::Matrix4d::Identity(), camerawarnings::identityForCount("imuToCameraMatrix", 1)},
  };
  for (const auto &c : cases) {
    Parameters parameters;
    parameters.odometry.imuToCameraMatrix = c.values;
    // The order of the two texts matters: the complaint about the list comes before the one about
    // the made-up camera 1.
    EXPECT_EQ(finalize(parameters), c.warning + kDefaultDerivationWarning) << c.values.size();
    EXPECT_EQ(parameters.calibration.cameras[0].imuToCamera, c.expected) << c.values.size();
    // The second camera follows, displaced by the baseline, unless given 16 values of its own.
    EXPECT_EQ(parameters.calibration.cameras[1].imuToCamera,
              withTranslation(c.expected, kDefaultBaseline))
        << c.values.size();
  }
}

TEST(CalibrationFinalizationTest, SecondImuToCameraMatrix) {
  std::vector<double> sixteen(16);
  for (int i = 0; i < 16; ++i) sixteen[i] = i + 1;
  Parameters full;
  full.odometry.secondImuToCameraMatrix = sixteen;
  finalize(full);
  // Sixteen values are a complete transform, so the baseline is not added to them. Eigen::Map
  // reads the array column by column, as the finalisation does.
  EXPECT_EQ(full.calibration.cameras[1].imuToCamera, Eigen::Map<Eigen::Matrix4d>(sixteen.data()));

  Parameters rotation;
  // Read by columns this is a quarter turn about z: (0, 1, 0), (-1, 0, 0), (0, 0, 1).
  rotation.odometry.secondImuToCameraMatrix = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  rotation.odometry.stereoCameraTranslation = {0.1, 0.2, 0.3};
  finalize(rotation);
  Eigen::Matrix4d expected = Eigen::Matrix4d::Identity();
  expected.topLeftCorner<3, 3>() << 0, -1, 0,  //
      1, 0, 0,                                 //
      0, 0, 1;
  // The baseline goes into the last column unrotated; turning it with the block would give (-0.2,
  // 0.1, 0.3).
  expected.block<3, 1>(0, 3) << 0.1, 0.2, 0.3;
  EXPECT_EQ(rotation.calibration.cameras[1].imuToCamera, expected);
}

// One value or none takes camera 0's transform; any other count that is no transform gives the
// identity, displaced by the stereo baseline like a rotation block of 9 values.
TEST(CalibrationFinalizationTest, SecondImuToCameraMatrixByListLength) {
  const Eigen::Matrix4d shiftedFirst = withTranslation(defaultImuToCamera(), kDefaultBaseline);
  const Eigen::Matrix4d shiftedIdentity =
      withTranslation(Eigen::Matrix4d::Identity(), kDefaultBaseline);
  // A lone value only counts as "none given": 5 acts like 0. Ten values are not cut down to nine.
  // The rows that do not start from camera 0's transform lack the derivation warning, even where
  // the identity is the fallback.
  const struct {
    std::vector<double> values;
    Eigen::Matrix4d expected;
    std::string warnings;
  } cases[] = {
      {{}, shiftedFirst, kDefaultDerivationWarning},
      {{0}, shiftedFirst, kDefaultDerivationWarning},
      {{5}, shiftedFirst, kDefaultDerivationWarning},
      {{1, 0}, shiftedIdentity, camerawarnings::identityForCount("secondImuToCameraMatrix", 2)},
      {{1, 0, 0, 0, 1, 0, 0, 0, 1, 0},
       shiftedIdentity,
       camerawarnings::identityForCount("secondImuToCameraMatrix", 10)},
      {{1, 0, 0, 0, 1, 0, 0, 0, 1}, shiftedIdentity, ""},
  };
  for (const auto &c : cases) {
    Parameters parameters;
    parameters.odometry.secondImuToCameraMatrix = c.values;
    EXPECT_EQ(finalize(parameters), c.warnings) << c.values.size();
    EXPECT_EQ(parameters.calibration.cameras[1].imuToCamera, c.expected) << c.values.size();
  }
}

// Only a stereo pair needs camera 1, and only one made from values nobody gave is suspect: the
// default stereoCameraTranslation, also as videoRotation turned it. Without camera 1 in the
// calibration, the likely mistake is a one-camera rig that kept useStereo.
TEST(CalibrationFinalizationTest, WarnsOfAMadeUpCameraOneUnderStereoOnly) {
  // The turned rows are the default vector after a quarter turn (0.013, -0.0075) and a half turn
  // (-0.0075, -0.013), which keep its length. Any other translation in the table silences the
  // warning, including {0.0075, 0.013}, whose missing z counts as 0 and so differs from -0.0003.
  const struct {
    bool useStereo;
    int calibratedCameras;
    std::vector<double> translation;
    std::string warnings;
  } cases[] = {
      {true, 0, {0.0075, 0.013, -0.0003}, kDefaultDerivationWarning},
      {true, 1, {0.0075, 0.013, -0.0003}, kDefaultDerivationWarning},
      {true, 2, {0.0075, 0.013, -0.0003}, camerawarnings::derivedSecondCameraByDefault()},
      {true, 1, {0.013, -0.0075, -0.0003}, camerawarnings::oneCameraUnderStereo("0.013, -0.0075, -0.0003")},
      {true, 2, {-0.0075, -0.013, -0.0003},
       camerawarnings::derivedSecondCamera("-0.0075, -0.013, -0.0003", "0.0150113")},
      {true, 1, {-0.12}, ""},
      {true, 2, {0.3, 0, 0.4, 7}, ""},
      {true, 2, {0.0075, 0.013}, ""},
      {false, 1, {0.0075, 0.013, -0.0003}, ""},
      {false, 2, {0.0075, 0.013, -0.0003}, ""},
  };
  for (const auto &c : cases) {
    Parameters parameters;
    parameters.tracker.useStereo = c.useStereo;
    parameters.calibration.cameras.resize(c.calibratedCameras);
    parameters.odometry.stereoCameraTranslation = c.translation;
    EXPECT_EQ(finalize(parameters), c.warnings)
        << c.useStereo << " " << c.calibratedCameras << " " << c.translation.size();
  }
}

TEST(CalibrationFinalizationTest, ShortBaselineListCountsMissingValuesAsZero) {
  Parameters parameters;
  // A short list replaces the whole default: y and z become 0 and do not fall back to 0.013 and
  // -0.0003.
  parameters.odometry.stereoCameraTranslation = {0.05};
  finalize(parameters);
  EXPECT_EQ(parameters.calibration.cameras[1].imuToCamera,
            withTranslation(defaultImuToCamera(), Eigen::Vector3d(0.05, 0, 0)));
}

// The expected shift is the mean of both, (0.02 + 0.04) / 2 = 0.03, unless the second is 0, which
// counts as absent: 0.02 stays 0.02 instead of dropping to 0.01. A first shift of 0 is still
// averaged in, with a warning.
TEST(CalibrationFinalizationTest, TimeShifts) {
  const struct {
    double first, second, expected;
    bool warns;
  } cases[] = {
      {0, 0.02, 0.01, true},
      {0.02, 0.04, 0.03, false},
      {0.02, 0, 0.02, false},
  };
  for (const auto &c : cases) {
    Parameters parameters;
    parameters.odometry.imuToCameraShiftSeconds = c.first;
    parameters.odometry.secondImuToCameraShiftSeconds = c.second;
    EXPECT_EQ(finalize(parameters),
              kDefaultDerivationWarning +
                  (c.warns ? "Quilvane WARN: Time shift provided only for second camera.\n" : ""));
    // The result overwrites the first camera's setting while the second keeps its input. The mean
    // is computed, so it is compared within rounding.
    EXPECT_DOUBLE_EQ(parameters.odometry.imuToCameraShiftSeconds, c.expected);
    EXPECT_EQ(parameters.odometry.secondImuToCameraShiftSeconds, c.second);
  }
}

TEST(CalibrationFinalizationTest, StereoFlipHackTurnsOnlyTheSecondCamera) {
  Parameters parameters;
  parameters.tracker.stereoFlipHack = true;
  parameters.odometry.outputCameraPose = true;
  finalize(parameters);
  const Eigen::Matrix4d unflipped = withTranslation(defaultImuToCamera(), kDefaultBaseline);
  Eigen::Matrix4d flipped = unflipped;
  // Negates the x and y rows across all four columns, so the baseline turns too: the translation
  // becomes (-0.0075, -0.013, -0.0003). Flipping before adding the baseline would give a different
  // matrix.
  flipped.topRows<2>() *= -1;
  EXPECT_EQ(parameters.calibration.cameras[1].imuToCamera, flipped);
  EXPECT_EQ(parameters.calibration.cameras[0].imuToCamera, defaultImuToCamera());
  EXPECT_EQ(parameters.calibration.imuToOutput, defaultImuToCamera());
}

TEST(CalibrationFinalizationTest, RebuildsTheFirstTwoRecordsAndKeepsTheRest) {
  Parameters parameters;
  parameters.tracker.fisheyeCamera = true;
  parameters.tracker.focalLength = 300;
  parameters.calibration.cameras.resize(3);
  // Marker values that the settings would not produce, so that a record left alone can be told
  // from a rebuilt one.
  for (CameraCalibration &camera : parameters.calibration.cameras) {
    camera.imuToCamera.setConstant(7);
    camera.intrinsics.focalLengthX = 123;
    camera.intrinsics.distortionCoefficients = {1, 2};
  }
  finalize(parameters);
  const auto &cameras = parameters.calibration.cameras;
  ASSERT_EQ(cameras.size(), 3u);
  for (int i : {0, 1}) {
    EXPECT_EQ(cameras[i].intrinsics.model, CameraModel::KANNALA_BRANDT4);
    EXPECT_EQ(cameras[i].intrinsics.focalLengthX, 300);
    // The old {1, 2} is no fallback: without a coefficient list in the settings, a rebuilt record
    // gets the single 0.
    EXPECT_EQ(cameras[i].intrinsics.distortionCoefficients, std::vector<double>{0});
  }
  EXPECT_EQ(cameras[0].imuToCamera, defaultImuToCamera());
  EXPECT_EQ(cameras[2].imuToCamera, Eigen::Matrix4d::Constant(7));
  EXPECT_EQ(cameras[2].intrinsics.focalLengthX, 123);
  EXPECT_EQ(cameras[2].intrinsics.distortionCoefficients, (std::vector<double>{1, 2}));
}

// Each setting is scaled by itself, 400 to 200 and 410 to 205, and focalLength is not spread to
// the axes. An unset -1 must stay -1, since -0.5 would no longer be the unset mark. The second
// camera's settings scale with stereo off too.
TEST(ScaleIntrinsicsTest, ScalesOnlyTheSettingsThatAreSet) {
  for (const bool useStereo : {true, false}) {
    TrackerParameters tracker;
    tracker.useStereo = useStereo;
    tracker.focalLength = 400;
    tracker.focalLengthX = 410;
    tracker.principalPointX = 320;
    tracker.principalPointY = 0;
    tracker.secondFocalLengthY = 420;
    tracker.secondPrincipalPointX = 330;
    scaleIntrinsics(tracker, 0.5);
    EXPECT_EQ(tracker.focalLength, 200);
    EXPECT_EQ(tracker.focalLengthX, 205);
    EXPECT_EQ(tracker.focalLengthY, -1);
    EXPECT_EQ(tracker.principalPointX, 160);
    EXPECT_EQ(tracker.principalPointY, 0);
    EXPECT_EQ(tracker.secondFocalLength, -1);
    EXPECT_EQ(tracker.secondFocalLengthY, 210);
    EXPECT_EQ(tracker.secondPrincipalPointX, 165);
  }
}

}  // namespace
