// The camera transforms a build takes from the calibration JSON and from the settings: only proper
// rigid transforms are accepted, and a transform the engine makes up in place of a missing or
// unreadable one is announced.
#include <exception>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/engine_fixtures.hpp"
#include "commandline/camera_setting_warnings.hpp"

namespace {

using namespace enginetest;
using ::testing::HasSubstr;

const char IDENTITY[] = "[[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,1]]";
// 10 cm along camera 0's x axis.
const char BESIDE_IDENTITY[] = "[[1,0,0,-0.1],[0,1,0,0],[0,0,1,0],[0,0,0,1]]";

// A pinhole camera, with its "imuToCamera" rows when given.
std::string camera(const char *imuToCamera = nullptr) {
  std::string text = R"({"model": "pinhole", "focalLengthX": 51.2, "focalLengthY": 51.2, )"
                     R"("principalPointX": 32, "principalPointY": 24)";
  if (imuToCamera) text += std::string(R"(, "imuToCamera": )") + imuToCamera;
  return text + "}";
}

std::string rig(const std::vector<std::string> &cameras, const char *imuToOutput = nullptr) {
  std::string text = R"({"cameras": [)";
  for (std::size_t i = 0; i < cameras.size(); ++i) text += (i ? ", " : "") + cameras[i];
  text += "]";
  if (imuToOutput) text += std::string(R"(, "imuToOutput": )") + imuToOutput;
  return text + "}";
}

// What a build gave: its error, or the transforms of the engine's first two cameras; and what it
// wrote on standard error.
struct Build {
  std::string error;
  std::string warnings;
  Eigen::Matrix4d imuToFirstCamera = Eigen::Matrix4d::Zero();
  Eigen::Matrix4d imuToSecondCamera = Eigen::Matrix4d::Zero();
};

Build build(const std::string &calibration, const std::string &yaml) {
  Build result;
  testing::internal::CaptureStderr();
  try {
    const auto vio =
        quilvane::Vio::builder().setCalibrationJSON(calibration).setConfigurationYAML(yaml).build();
    const auto &cameras = engineOf(*vio).getParameters().calibration.cameras;
    result.imuToFirstCamera = cameras.at(0).imuToCamera;
    result.imuToSecondCamera = cameras.at(1).imuToCamera;
  } catch (const std::exception &e) {
    result.error = e.what();
  }
  result.warnings = testing::internal::GetCapturedStderr();
  return result;
}

Eigen::Matrix4d shifted(Eigen::Matrix4d transform, const Eigen::Vector3d &translation) {
  transform.topRightCorner<3, 1>() += translation;
  return transform;
}

const Eigen::Vector3d DEFAULT_STEREO_TRANSLATION(0.0075, 0.013, -0.0003);

const char MIRRORED_CAMERA_SETTING[] =
    "camera 0 imuToCamera must be a rigid transform (from the calibration's \"imuToCamera\" or "
    "imuToCameraMatrix): its rotation block is a reflection, not a rotation";

// One axis's sign flipped turns the world into its mirror image, which no rotation describes;
// each way a transform reaches the engine refuses it.
TEST(EngineBuildingRig, RefusesMirroredTransforms) {
  const std::string oneCamera = "useStereo: false\n";
  const struct {
    const char *name;
    std::string calibration;
    std::string yaml;
    std::vector<std::string> named;
  } cases[] = {
      {"calibration, camera 0 mirrored in x",
       rig({camera("[[-1,0,0,0.1],[0,1,0,0],[0,0,1,0],[0,0,0,1]]")}),
       oneCamera,
       {"Invalid calibration JSON: `imuToCamera` of camera 0 must be a rigid transform: its "
        "rotation block is a reflection, not a rotation (determinant -1)"}},
      {"calibration, camera 1 mirrored in y",
       rig({camera(IDENTITY), camera("[[1,0,0,-0.1],[0,-1,0,0],[0,0,1,0],[0,0,0,1]]")}),
       "",
       {"Invalid calibration JSON: `imuToCamera` of camera 1 must be a rigid transform: its "
        "rotation block is a reflection, not a rotation (determinant -1)"}},
      {"calibration, output mirrored in z",
       rig({camera()}, "[[1,0,0,0],[0,1,0,0],[0,0,-1,0],[0,0,0,1]]"),
       oneCamera,
       {"Invalid calibration JSON: `imuToOutput` must be a rigid transform: its rotation block is "
        "a reflection, not a rotation (determinant -1)"}},
      {"3 values, x flipped",
       rig({camera()}),
       oneCamera + "imuToCameraMatrix: [-1, 1, 1]\n",
       {MIRRORED_CAMERA_SETTING, "[[-1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]"}},
      {"9 values, x and y swapped",
       rig({camera()}),
       oneCamera + "imuToCameraMatrix: [0, 1, 0, 1, 0, 0, 0, 0, 1]\n",
       {MIRRORED_CAMERA_SETTING, "[[0, 1, 0, 0], [1, 0, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]"}},
      {"16 values, y and z swapped",
       rig({camera()}),
       oneCamera + "imuToCameraMatrix: [1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0.1, 0.2, 0.3, 1]\n",
       {MIRRORED_CAMERA_SETTING, "[[1, 0, 0, 0.1], [0, 0, 1, 0.2], [0, 1, 0, 0.3], [0, 0, 0, 1]]"}},
  };
  for (const auto &c : cases) {
    const Build built = build(c.calibration, c.yaml);
    for (const std::string &part : c.named) EXPECT_THAT(built.error, HasSubstr(part)) << c.name;
  }
}

TEST(EngineBuildingRig, TakesProperTransformsAsGiven) {
  const std::string oneCamera = "useStereo: false\n";
  const struct {
    const char *name;
    std::string calibration;
    std::string yaml;
    Eigen::Matrix4d imuToCamera;
  } cases[] = {
      {"3 values", rig({camera()}), oneCamera + "imuToCameraMatrix: [1, -1, -1]\n",
       Eigen::Vector4d(1, -1, -1, 1).asDiagonal()},
      {"9 values, column by column", rig({camera()}),
       oneCamera + "imuToCameraMatrix: [0, 1, 0, -1, 0, 0, 0, 0, 1]\n",
       Eigen::Matrix4d{{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
      {"16 values, column by column", rig({camera()}),
       oneCamera + "imuToCameraMatrix: [1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0.1, 0.2, 0.3, 1]\n",
       Eigen::Matrix4d{{1, 0, 0, 0.1}, {0, 0, -1, 0.2}, {0, 1, 0, 0.3}, {0, 0, 0, 1}}},
      {"calibration rows", rig({camera("[[0,0,1,0],[0,1,0,0],[-1,0,0,0],[0,0,0,1]]")}), oneCamera,
       Eigen::Matrix4d{{0, 0, 1, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0, 1}}},
      // The camera's x and y rows turn, translation included.
      {"videoRotation CW90 of the calibration's camera",
       rig({camera("[[1,0,0,0.1],[0,-1,0,0.2],[0,0,-1,0.3],[0,0,0,1]]")}),
       oneCamera + "videoRotation: CW90\n",
       Eigen::Matrix4d{{0, -1, 0, 0.2}, {-1, 0, 0, -0.1}, {0, 0, -1, 0.3}, {0, 0, 0, 1}}},
      // A camera looking along the IMU's -x axis: the half turn stays a rotation.
      {"videoRotation CW180 of a camera looking along -x",
       rig({camera("[[0,0,1,0],[0,1,0,0],[-1,0,0,0],[0,0,0,1]]")}),
       oneCamera + "videoRotation: CW180\n",
       Eigen::Matrix4d{{0, 0, -1, 0}, {0, -1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0, 1}}},
      {"videoRotation CW180 of the default", rig({camera()}), oneCamera + "videoRotation: CW180\n",
       Eigen::Vector4d(-1, 1, -1, 1).asDiagonal()},
  };
  for (const auto &c : cases) {
    const Build built = build(c.calibration, c.yaml);
    EXPECT_EQ(built.error, "") << c.name;
    EXPECT_EQ(built.warnings, "") << c.name;
    EXPECT_EQ(built.imuToFirstCamera, c.imuToCamera) << c.name;
  }
}

// A stereo pair on a made-up baseline never tracks: the build says where camera 1's transform
// came from, and builds the same engine as without the warning.
TEST(EngineBuildingRig, WarnsOfACameraOneMadeFromCameraZero) {
  const Eigen::Matrix4d imuToFirst = Eigen::Matrix4d::Identity();
  const Eigen::Matrix4d imuToSecond{{1, 0, 0, -0.1}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  const std::string defaultWarning = camerawarnings::derivedSecondCameraByDefault();
  const struct {
    const char *name;
    std::string calibration;
    std::string yaml;
    std::string warnings;
    Eigen::Matrix4d imuToSecondCamera;
  } cases[] = {
      {"one camera", rig({camera(IDENTITY)}), "", defaultWarning,
       shifted(imuToFirst, DEFAULT_STEREO_TRANSLATION)},
      {"camera 1 without imuToCamera", rig({camera(IDENTITY), camera()}),
       "stereoCameraTranslation: [-0.1, 0, 0]\n",
       camerawarnings::derivedSecondCamera("-0.1, 0, 0", "0.1"), imuToSecond},
      {"a short stereoCameraTranslation", rig({camera(IDENTITY)}),
       "stereoCameraTranslation: [0.12]\n",
       camerawarnings::derivedSecondCamera("0.12, 0, 0", "0.12"),
       shifted(imuToFirst, {0.12, 0, 0})},
      {"secondImuToCameraMatrix of one value overrides the calibration",
       rig({camera(IDENTITY), camera(BESIDE_IDENTITY)}), "secondImuToCameraMatrix: [0]\n",
       defaultWarning, shifted(imuToFirst, DEFAULT_STEREO_TRANSLATION)},
      {"an empty secondImuToCameraMatrix is not given", rig({camera(IDENTITY)}),
       "secondImuToCameraMatrix: []\n", defaultWarning,
       shifted(imuToFirst, DEFAULT_STEREO_TRANSLATION)},
      {"camera 1 with imuToCamera", rig({camera(IDENTITY), camera(BESIDE_IDENTITY)}), "", "",
       imuToSecond},
      {"camera 1 from secondImuToCameraMatrix", rig({camera(IDENTITY)}),
       "secondImuToCameraMatrix: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.1, 0, 0, 1]\n", "",
       imuToSecond},
      {"camera 1's rotation from secondImuToCameraMatrix", rig({camera(IDENTITY)}),
       "secondImuToCameraMatrix: [1, 0, 0, 0, 1, 0, 0, 0, 1]\n"
       "stereoCameraTranslation: [-0.1, 0, 0]\n",
       "", imuToSecond},
      {"without useStereo", rig({camera(IDENTITY)}), "useStereo: false\n", "",
       shifted(imuToFirst, DEFAULT_STEREO_TRANSLATION)},
  };
  for (const auto &c : cases) {
    const Build built = build(c.calibration, c.yaml);
    EXPECT_EQ(built.error, "") << c.name;
    EXPECT_EQ(built.warnings, c.warnings) << c.name;
    EXPECT_EQ(built.imuToFirstCamera, imuToFirst) << c.name;
    EXPECT_EQ(built.imuToSecondCamera, c.imuToSecondCamera) << c.name;
  }
}

// A list of a count that is no transform gives the identity, once announced, even when
// videoRotation expands it first.
TEST(EngineBuildingRig, WarnsOfAnImuToCameraListOfAnotherCount) {
  const std::string oneCamera = "useStereo: false\n";
  const Eigen::Matrix4d identity = Eigen::Matrix4d::Identity();
  const struct {
    const char *name;
    std::string calibration;
    std::string yaml;
    std::string warnings;
    Eigen::Matrix4d imuToFirstCamera;
    Eigen::Matrix4d imuToSecondCamera;
  } cases[] = {
      {"4 values", rig({camera()}), oneCamera + "imuToCameraMatrix: [1, 0, 0, 0]\n",
       camerawarnings::identityForCount("imuToCameraMatrix", 4), identity,
       shifted(identity, DEFAULT_STEREO_TRANSLATION)},
      {"an empty list", rig({camera()}), oneCamera + "imuToCameraMatrix: []\n",
       camerawarnings::identityForCount("imuToCameraMatrix", 0), identity,
       shifted(identity, DEFAULT_STEREO_TRANSLATION)},
      {"4 values turned by videoRotation", rig({camera()}),
       oneCamera + "imuToCameraMatrix: [1, 0, 0, 0]\nvideoRotation: CW90\n",
       camerawarnings::identityForCount("imuToCameraMatrix", 4),
       Eigen::Matrix4d{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}},
       shifted(Eigen::Matrix4d{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}},
               DEFAULT_STEREO_TRANSLATION)},
      {"secondImuToCameraMatrix of 2 values", rig({camera(IDENTITY), camera(BESIDE_IDENTITY)}),
       "secondImuToCameraMatrix: [1, 0]\n",
       camerawarnings::identityForCount("secondImuToCameraMatrix", 2), identity,
       shifted(identity, DEFAULT_STEREO_TRANSLATION)},
  };
  for (const auto &c : cases) {
    const Build built = build(c.calibration, c.yaml);
    EXPECT_EQ(built.error, "") << c.name;
    EXPECT_EQ(built.warnings, c.warnings) << c.name;
    EXPECT_EQ(built.imuToFirstCamera, c.imuToFirstCamera) << c.name;
    EXPECT_EQ(built.imuToSecondCamera, c.imuToSecondCamera) << c.name;
  }
}

}  // namespace
