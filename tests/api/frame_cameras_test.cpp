#include "api/frame_cameras.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/camera_impl.hpp"
#include "tracker/camera/camera.hpp"

namespace {

using api::FrameCameras;

// A rig of `cameras` calibrated cameras with identity imuToCamera, without intrinsics.
api::InternalAPI::DebugParameters rig(int cameras = 2) {
  api::InternalAPI::DebugParameters parameters;
  parameters.finalizeCameraParameters();
  parameters.calibration.cameras.resize(cameras);
  for (CameraCalibration &camera : parameters.calibration.cameras) {
    camera.imuToCamera = Eigen::Matrix4d::Identity();
  }
  return parameters;
}

// Camera 0 with the focal lengths engine building requires of it.
api::InternalAPI::DebugParameters focusedRig(int cameras = 2) {
  api::InternalAPI::DebugParameters parameters = rig(cameras);
  parameters.tracker.focalLengthX = parameters.tracker.focalLengthY = 500;
  return parameters;
}

// A frame image of the index checked and kept, as a frame input that only records takes it.
void accept(FrameCameras &cameras, int index, int width, int height) {
  cameras.checkFrame(index, width, height);
  cameras.keep(index, width, height, nullptr);
}

std::string refusalOf(const FrameCameras &cameras, bool second) {
  try {
    cameras.cameraIntrinsics(640, 400, second);
  } catch (const std::invalid_argument &e) {
    return e.what();
  }
  return "";
}

// The settings give every value; a principal point not given (-1) is the image centre.
TEST(FrameCameras, TheSettingsGiveTheIntrinsicsAndAnUnsetPrincipalPointIsTheCentre) {
  api::InternalAPI::DebugParameters parameters = focusedRig();
  parameters.tracker.focalLengthY = 410;
  parameters.tracker.principalPointX = 300;
  parameters.tracker.distortionCoeffs = {0.1, -0.01, 0};
  parameters.tracker.secondFocalLengthX = parameters.tracker.secondFocalLengthY = 450;
  parameters.tracker.secondPrincipalPointY = 190;
  const FrameCameras cameras(parameters);

  const tracker::CameraIntrinsics first = cameras.cameraIntrinsics(640, 400, false);
  EXPECT_EQ(first.focalLengthX, 500.0);
  EXPECT_EQ(first.focalLengthY, 410.0);
  EXPECT_EQ(first.principalPointX, 300.0);
  EXPECT_EQ(first.principalPointY, 200.0);
  EXPECT_EQ(first.distortionCoefficients, (std::vector<double>{0.1, -0.01, 0}));
  const tracker::CameraIntrinsics second = cameras.cameraIntrinsics(640, 400, true);
  EXPECT_EQ(second.focalLengthX, 450.0);
  EXPECT_EQ(second.principalPointX, 320.0);
  EXPECT_EQ(second.principalPointY, 190.0);
}

// Engine building checks camera 1's focal lengths only with useStereo: without them its frames
// are refused, naming the key.
TEST(FrameCameras, ASecondCameraWithoutFocalLengthsIsRefused) {
  api::InternalAPI::DebugParameters parameters = focusedRig();
  const FrameCameras cameras(parameters);
  EXPECT_EQ(refusalOf(cameras, false), "");
  EXPECT_EQ(refusalOf(cameras, true),
            "camera 1 focalLengthX is missing: neither the calibration nor the configuration "
            "gives it, and without useStereo camera 1 does not take camera 0's");
  parameters.tracker.secondFocalLengthX = 500;
  EXPECT_EQ(refusalOf(cameras, true),
            "camera 1 focalLengthY is missing: neither the calibration nor the configuration "
            "gives it, and without useStereo camera 1 does not take camera 0's");
  parameters.tracker.secondFocalLengthY = 500;
  EXPECT_EQ(refusalOf(cameras, true), "");
}

TEST(FrameCameras, StereoFlipHackMirrorsTheSecondPrincipalPoint) {
  api::InternalAPI::DebugParameters parameters = rig();
  parameters.tracker.secondFocalLengthX = parameters.tracker.secondFocalLengthY = 400;
  parameters.tracker.secondPrincipalPointX = 300;
  parameters.tracker.stereoFlipHack = true;
  const FrameCameras cameras(parameters);
  const tracker::CameraIntrinsics second = cameras.cameraIntrinsics(640, 400, true);
  EXPECT_EQ(second.principalPointX, 340.0);
  // Nothing to mirror: the centre.
  EXPECT_EQ(second.principalPointY, 200.0);
}

// As when setParameterString changes the camera settings. A camera made and not kept (its frame
// was refused) changes nothing.
TEST(FrameCameras, CamerasAreReusedWhileTheIntrinsicsStayEqual) {
  api::InternalAPI::DebugParameters parameters = focusedRig();
  FrameCameras cameras(parameters);
  const tracker::CameraIntrinsics a = cameras.cameraIntrinsics(640, 400, false);
  const auto first = cameras.cameraFor(0, a, 640, 400);
  EXPECT_NE(cameras.cameraFor(0, a, 640, 400), first);
  cameras.keep(0, 640, 400, first);
  EXPECT_EQ(cameras.cameraFor(0, cameras.cameraIntrinsics(640, 400, false), 640, 400), first);
  parameters.tracker.focalLengthX = parameters.tracker.focalLengthY = 600;
  const tracker::CameraIntrinsics b = cameras.cameraIntrinsics(640, 400, false);
  const auto replaced = cameras.cameraFor(0, b, 640, 400);
  EXPECT_NE(replaced, first);
  api::CameraToOutputList cameraToOutput;
  api::CameraList list;
  cameras.snapshot(cameraToOutput, list);
  EXPECT_EQ(list[0]->getIntrinsicMatrix()[0][0], 500.0);
  cameras.keep(0, 640, 400, replaced);

  cameras.snapshot(cameraToOutput, list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->getIntrinsicMatrix()[0][0], 600.0);
}

TEST(FrameCameras, ListsGrowToTheIndexAndTransformsComeFromTheCalibration) {
  api::InternalAPI::DebugParameters parameters = focusedRig(4);
  parameters.calibration.cameras[3].imuToCamera.block<3, 1>(0, 3) = Eigen::Vector3d(0.1, -0.2, 0.3);
  FrameCameras cameras(parameters);
  const tracker::CameraIntrinsics intrinsics = cameras.cameraIntrinsics(640, 400, false);
  cameras.keep(3, 640, 400, cameras.cameraFor(3, intrinsics, 640, 400));

  api::CameraToOutputList cameraToOutput;
  api::CameraList list;
  cameras.snapshot(cameraToOutput, list);
  ASSERT_EQ(list.size(), 4u);
  ASSERT_EQ(cameraToOutput.size(), 4u);
  EXPECT_EQ(list[1], nullptr);
  EXPECT_EQ(cameraToOutput[2][0][0], 0.0);
  const quilvane::Matrix4d expected = {
      {{1, 0, 0, -0.1}, {0, 1, 0, 0.2}, {0, 0, 1, -0.3}, {0, 0, 0, 1}}};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(cameraToOutput[3][r][c], expected[r][c], 1e-15);
  }
}

// Checking fixes nothing: the first frame kept fixes the size of the index's frames.
TEST(FrameCameras, FramesOfAnotherSizeOrAnUncalibratedIndexAreRefused) {
  api::InternalAPI::DebugParameters parameters = rig(2);
  FrameCameras cameras(parameters);
  cameras.checkFrame(1, 320, 200);
  accept(cameras, 1, 640, 400);
  accept(cameras, 1, 640, 400);
  accept(cameras, 0, 320, 200);
  EXPECT_THROW(cameras.checkFrame(1, 320, 200), std::invalid_argument);
  EXPECT_THROW(cameras.checkFrame(0, 0, 200), std::invalid_argument);
  EXPECT_THROW(cameras.checkFrame(2, 640, 400), std::out_of_range);
  EXPECT_THROW(cameras.checkFrame(-1, 640, 400), std::out_of_range);
}

// A stated side holds from the first frame on, scaled with the intrinsics and within a pixel;
// a side not stated is fixed by the camera's first frame.
TEST(FrameCameras, TheCalibratedFrameSizeHoldsFromTheFirstFrame) {
  api::InternalAPI::DebugParameters parameters = rig(2);
  parameters.calibration.cameras[0].imageWidth = 1281;
  parameters.calibration.cameras[0].imageHeight = 801;
  parameters.calibration.cameras[1].imageWidth = 640;
  parameters.imageScale = 0.5;
  FrameCameras cameras(parameters);
  EXPECT_THROW(cameras.checkFrame(0, 1281, 801), std::invalid_argument);
  // 640.5 x 400.5 rounds either way.
  cameras.checkFrame(0, 640, 401);
  accept(cameras, 0, 641, 400);
  EXPECT_THROW(cameras.checkFrame(0, 640, 400), std::invalid_argument);
  EXPECT_THROW(cameras.checkFrame(1, 640, 200), std::invalid_argument);
  accept(cameras, 1, 320, 200);
  EXPECT_THROW(cameras.checkFrame(1, 320, 240), std::invalid_argument);
  try {
    FrameCameras(parameters).checkFrame(1, 400, 200);
    FAIL() << "accepted";
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(),
                 "frame of 400x200 for camera 1, whose calibration is for 320xany frames");
  }
}

// A first frame too small for the sub-pixel window (sides of 2 subPixWindowSize + 5) is
// refused before it fixes the camera's size; settings changed later are checked against the
// sizes fixed so far.
TEST(FrameCameras, FramesTooSmallForTheDetectionAreRefused) {
  api::InternalAPI::DebugParameters parameters = rig(1);
  parameters.tracker.subPixWindowSize = 10;
  FrameCameras cameras(parameters);
  EXPECT_THROW(cameras.checkFrame(0, 24, 100), std::invalid_argument);
  EXPECT_THROW(cameras.checkFrame(0, 100, 24), std::invalid_argument);
  accept(cameras, 0, 25, 30);
  TrackerParameters changed = parameters.tracker;
  changed.subPixWindowSize = 12;
  EXPECT_THROW(cameras.checkFrameSizes(changed), std::invalid_argument);
  changed.subPixMaxIter = 0;
  cameras.checkFrameSizes(changed);
}

}  // namespace
