// The camera transforms a build takes from the calibration JSON and from the settings: only
// transforms near a proper rigid one, within the size of a rig, are accepted, a rotation block
// written with few decimals becomes the nearest rotation, videoRotation turns the whole rig, and
// a transform the engine makes up in place of a missing or unreadable one is announced.
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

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
  Eigen::Matrix4d imuToOutput = Eigen::Matrix4d::Zero();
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
    result.imuToOutput = engineOf(*vio).getParameters().calibration.imuToOutput;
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

Eigen::Matrix4d transform(const Eigen::Matrix3d &rotation, const Eigen::Vector3d &translation) {
  Eigen::Matrix4d result = Eigen::Matrix4d::Identity();
  result.topLeftCorner<3, 3>() = rotation;
  result.topRightCorner<3, 1>() = translation;
  return result;
}

std::string number(double value) {
  std::ostringstream text;
  text.precision(17);
  text << value;
  return text.str();
}

// The calibration's form of a matrix: rows.
std::string rowsOf(const Eigen::Matrix4d &m) {
  std::string text = "[";
  for (int r = 0; r < 4; ++r) {
    text += r ? ", [" : "[";
    for (int c = 0; c < 4; ++c) text += (c ? ", " : "") + number(m(r, c));
    text += "]";
  }
  return text + "]";
}

// The settings' form: the values column by column.
std::string columnsOf(const Eigen::Matrix4d &m) {
  std::string text = "[";
  for (int i = 0; i < 16; ++i) text += (i ? ", " : "") + number(m.data()[i]);
  return text + "]";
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

// Each way a transform reaches the engine, with the name its messages give it and the transform
// the engine uses.
struct TransformSource {
  const char *name;
  // Calibration and configuration that give the transform.
  std::function<std::pair<std::string, std::string>(const Eigen::Matrix4d &)> texts;
  std::function<Eigen::Matrix4d(const Build &)> used;
  std::string named;
};

std::vector<TransformSource> transformSources() {
  const std::string oneCamera = "useStereo: false\n";
  const std::string firstCamera =
      "camera 0 imuToCamera (from the calibration's \"imuToCamera\" or imuToCameraMatrix)";
  const std::string secondCamera =
      "camera 1 imuToCamera (from the calibration's \"imuToCamera\" or secondImuToCameraMatrix)";
  const auto first = [](const Build &b) { return b.imuToFirstCamera; };
  const auto second = [](const Build &b) { return b.imuToSecondCamera; };
  return {
      {"calibration, camera 0",
       [=](const Eigen::Matrix4d &T) {
         return std::make_pair(rig({camera(rowsOf(T).c_str())}), oneCamera);
       },
       first, firstCamera},
      {"calibration, camera 1",
       [](const Eigen::Matrix4d &T) {
         return std::make_pair(rig({camera(IDENTITY), camera(rowsOf(T).c_str())}), std::string());
       },
       second, secondCamera},
      {"calibration, imuToOutput",
       [=](const Eigen::Matrix4d &T) {
         return std::make_pair(rig({camera()}, rowsOf(T).c_str()), oneCamera);
       },
       [](const Build &b) { return b.imuToOutput; }, "imuToOutput"},
      {"imuToCameraMatrix",
       [=](const Eigen::Matrix4d &T) {
         return std::make_pair(rig({camera()}), oneCamera + "imuToCameraMatrix: " + columnsOf(T));
       },
       first, firstCamera},
      {"secondImuToCameraMatrix",
       [](const Eigen::Matrix4d &T) {
         return std::make_pair(rig({camera(IDENTITY)}), "secondImuToCameraMatrix: " + columnsOf(T));
       },
       second, secondCamera},
  };
}

// A rotation written with 3 decimals may lie 1e-3 from orthonormal, its determinant as far from
// 1. From every source the engine uses the nearest rotation, and says so once, with the change;
// the mirror image of such a block and the block scaled by 1.1 are refused.
TEST(EngineBuildingRig, RotationsWrittenWithThreeDecimalsBuild) {
  const Eigen::Matrix3d roundedRotations[] = {
      // Determinant 0.99891.
      (Eigen::Matrix3d() << 0.127, -0.144, 0.981, 0.084, 0.987, 0.134, -0.988, 0.065, 0.138)
          .finished(),
      // The largest change of 10^6 random rotations written with 3 decimals: 8.2e-4.
      (Eigen::Matrix3d() << -0.423, 0.622, 0.660, -0.459, -0.774, 0.436, 0.781, -0.118, 0.613)
          .finished(),
      (Eigen::Matrix3d() << 0.866, -0.5, 0, 0.5, 0.866, 0, 0, 0, 1).finished(),
  };
  // Away from camera 0 at the identity: a stereo baseline.
  const Eigen::Vector3d t(-0.1, 0.02, 0.03);
  const std::string warned = "Quilvane WARN: the rotation block of ";
  const std::string replaced =
      " is not exactly a rotation: the nearest rotation is used, which changes an entry by ";
  for (const TransformSource &source : transformSources()) {
    for (const Eigen::Matrix3d &rotation : roundedRotations) {
      const Eigen::Matrix4d given = transform(rotation, t);
      const auto texts = source.texts(given);
      const Build built = build(texts.first, texts.second);
      ASSERT_EQ(built.error, "") << source.name << "\n" << rotation;
      const Eigen::Matrix4d used = source.used(built);
      const Eigen::Matrix3d block = used.topLeftCorner<3, 3>();
      EXPECT_LT((block.transpose() * block - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(),
                1e-12)
          << source.name;
      EXPECT_NEAR(block.determinant(), 1.0, 1e-12) << source.name;
      EXPECT_EQ(used.rightCols<1>(), given.rightCols<1>()) << source.name;
      EXPECT_EQ(used.row(3), Eigen::RowVector4d(0, 0, 0, 1)) << source.name;
      const double change = (used - given).cwiseAbs().maxCoeff();
      EXPECT_GT(change, 1e-6) << source.name;
      EXPECT_LT(change, 1e-3) << source.name;
      // One line, which gives the change.
      const std::string prefix = warned + source.named + replaced;
      ASSERT_EQ(built.warnings.rfind(prefix, 0), 0u) << source.name << ": " << built.warnings;
      EXPECT_EQ(occurrences(built.warnings, "Quilvane WARN"), 1) << built.warnings;
      EXPECT_NEAR(std::stod(built.warnings.substr(prefix.size())), change, 1e-5 * change)
          << source.name;

      const Eigen::Matrix4d mirrored = transform(Eigen::Vector3d(1, -1, 1).asDiagonal() * rotation, t);
      const auto mirroredTexts = source.texts(mirrored);
      const std::string mirrorError = build(mirroredTexts.first, mirroredTexts.second).error;
      EXPECT_THAT(mirrorError, HasSubstr("must be a rigid transform")) << source.name;
      EXPECT_THAT(mirrorError, HasSubstr("its rotation block is a reflection, not a rotation"))
          << source.name;

      const auto scaledTexts = source.texts(transform(1.1 * rotation, t));
      const std::string scaledError = build(scaledTexts.first, scaledTexts.second).error;
      EXPECT_THAT(scaledError, HasSubstr("must be a rigid transform")) << source.name;
      EXPECT_THAT(scaledError, HasSubstr("its rotation block is not orthonormal: an entry differs "
                                         "by"))
          << source.name;
    }
  }
}

// No rig has a part a kilometre from its IMU; a translation near the end of the double range
// made every camera pose infinite. Every transform is refused beyond the bound, naming itself
// and the translation, and builds within it.
TEST(EngineBuildingRig, TranslationsFurtherThanARigAreRefused) {
  for (const TransformSource &source : transformSources()) {
    const auto texts = source.texts(transform(Eigen::Matrix3d::Identity(), {0, -1.7976931348623157e308, 0}));
    const std::string error = build(texts.first, texts.second).error;
    EXPECT_THAT(error, HasSubstr(source.named + " has the translation (0, -1.79769e+308, 0), more "
                                 "than 1000 m from the IMU"))
        << source.name;
    const auto farTexts = source.texts(transform(Eigen::Matrix3d::Identity(), {600, 0, 800.001}));
    EXPECT_THAT(build(farTexts.first, farTexts.second).error,
                HasSubstr("(600, 0, 800.001), more than 1000 m from the IMU"))
        << source.name;
    const auto withinTexts = source.texts(transform(Eigen::Matrix3d::Identity(), {600, 0, -799}));
    EXPECT_EQ(build(withinTexts.first, withinTexts.second).error, "") << source.name;
  }
  const struct {
    const char *name;
    std::string calibration;
    std::string yaml;
    std::string error;
  } others[] = {
      {"a GNSS antenna", R"({"cameras": [)" + camera() + R"(], "imuToGnss": [0, 0, 1e4]})",
       "useStereo: false\n",
       "imuToGnss has the translation (0, 0, 10000), more than 1000 m from the IMU"},
      {"a stereo translation", rig({camera(IDENTITY)}), "stereoCameraTranslation: [-2e3, 0, 0]\n",
       "camera 1 imuToCamera (from the calibration's \"imuToCamera\" or secondImuToCameraMatrix) "
       "has the translation (-2000, 0, 0), more than 1000 m from the IMU"},
  };
  for (const auto &c : others) {
    EXPECT_THAT(build(c.calibration, c.yaml).error, HasSubstr(c.error)) << c.name;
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
// came from when nobody gave it (the default stereoCameraTranslation), and builds the same engine
// as without the warning. A calibration of one camera under useStereo (the default) most likely
// lacks useStereo: false.
TEST(EngineBuildingRig, WarnsOfACameraOneMadeFromValuesNobodyGave) {
  const Eigen::Matrix4d imuToFirst = Eigen::Matrix4d::Identity();
  const Eigen::Matrix4d imuToSecond{{1, 0, 0, -0.1}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  const std::string madeUp = camerawarnings::derivedSecondCameraByDefault();
  const std::string oneCamera = camerawarnings::oneCameraUnderStereo();
  const struct {
    const char *name;
    std::string calibration;
    std::string yaml;
    std::string warnings;
    Eigen::Matrix4d imuToSecondCamera;
  } cases[] = {
      {"one camera", rig({camera(IDENTITY)}), "", oneCamera,
       shifted(imuToFirst, DEFAULT_STEREO_TRANSLATION)},
      {"one camera turned by videoRotation", rig({camera(IDENTITY)}), "videoRotation: CW90\n",
       camerawarnings::oneCameraUnderStereo("0.013, -0.0075, -0.0003"),
       Eigen::Matrix4d{{0, 1, 0, 0.013}, {-1, 0, 0, -0.0075}, {0, 0, 1, -0.0003}, {0, 0, 0, 1}}},
      {"camera 1 without imuToCamera", rig({camera(IDENTITY), camera()}), "", madeUp,
       shifted(imuToFirst, DEFAULT_STEREO_TRANSLATION)},
      {"camera 1 without imuToCamera, with a stereoCameraTranslation",
       rig({camera(IDENTITY), camera()}), "stereoCameraTranslation: [-0.1, 0, 0]\n", "",
       imuToSecond},
      {"one camera with a short stereoCameraTranslation", rig({camera(IDENTITY)}),
       "stereoCameraTranslation: [0.12]\n", "", shifted(imuToFirst, {0.12, 0, 0})},
      {"secondImuToCameraMatrix of one value overrides the calibration",
       rig({camera(IDENTITY), camera(BESIDE_IDENTITY)}), "secondImuToCameraMatrix: [0]\n", madeUp,
       shifted(imuToFirst, DEFAULT_STEREO_TRANSLATION)},
      {"an empty secondImuToCameraMatrix is not given", rig({camera(IDENTITY)}),
       "secondImuToCameraMatrix: []\n", oneCamera,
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
    EXPECT_EQ(built.imuToSecondCamera, c.imuToSecondCamera) << c.name;
  }
}

// Frames turned by a multiple of 90 degrees come from a rig that turned as a whole: camera 1
// turns with camera 0 wherever its transform comes from, so the pair keeps its relative pose
// (turned into the new axes) and tracks as before.
TEST(EngineBuildingRig, VideoRotationTurnsBothCameras) {
  // The cameras of examples/calibration/stereo.json.
  const Eigen::Matrix4d imuToFirst{
      {0, -1, 0, 0.04}, {0, 0, -1, 0}, {1, 0, 0, -0.02}, {0, 0, 0, 1}};
  const Eigen::Matrix4d imuToSecond{
      {0, -1, 0, -0.035}, {0, 0, -1, 0}, {1, 0, 0, -0.02}, {0, 0, 0, 1}};
  const std::string pair =
      rig({camera(rowsOf(imuToFirst).c_str()), camera(rowsOf(imuToSecond).c_str())});
  const std::string firstOnly = rig({camera(rowsOf(imuToFirst).c_str())});
  const struct {
    const char *name;
    std::string calibration;
    std::string yaml;
  } sources[] = {
      {"calibration", pair, ""},
      {"secondImuToCameraMatrix", firstOnly,
       "secondImuToCameraMatrix: " + columnsOf(imuToSecond) + "\n"},
      {"rotation of secondImuToCameraMatrix and stereoCameraTranslation", firstOnly,
       "secondImuToCameraMatrix: [0, 0, 1, -1, 0, 0, 0, -1, 0]\n"
       "stereoCameraTranslation: [-0.035, 0, -0.02]\n"},
      {"camera 0 and stereoCameraTranslation", firstOnly,
       "stereoCameraTranslation: [-0.075, 0, 0]\n"},
  };
  const struct {
    const char *rotation;
    Eigen::Matrix2d turn;
  } turns[] = {
      {"NONE", Eigen::Matrix2d::Identity()},
      {"CW90", (Eigen::Matrix2d() << 0, 1, -1, 0).finished()},
      {"CW180", -Eigen::Matrix2d::Identity()},
      {"CW270", (Eigen::Matrix2d() << 0, -1, 1, 0).finished()},
  };
  for (const auto &source : sources) {
    const Build unturned = build(source.calibration, source.yaml);
    ASSERT_EQ(unturned.error, "") << source.name;
    ASSERT_TRUE(unturned.imuToSecondCamera.isApprox(imuToSecond, 1e-12)) << source.name;
    for (const auto &t : turns) {
      const Build built =
          build(source.calibration, source.yaml + "videoRotation: " + t.rotation + "\n");
      ASSERT_EQ(built.error, "") << source.name << " " << t.rotation;
      EXPECT_EQ(built.warnings, "") << source.name << " " << t.rotation;
      Eigen::Matrix4d M = Eigen::Matrix4d::Identity();
      M.topLeftCorner<2, 2>() = t.turn;
      EXPECT_EQ(built.imuToFirstCamera, M * unturned.imuToFirstCamera)
          << source.name << " " << t.rotation;
      EXPECT_EQ(built.imuToSecondCamera, M * unturned.imuToSecondCamera)
          << source.name << " " << t.rotation;
      // Camera 0 to camera 1, in the turned axes of both.
      const Eigen::Matrix4d firstToSecond =
          built.imuToSecondCamera * built.imuToFirstCamera.inverse();
      EXPECT_TRUE(firstToSecond.isApprox(
          M * (imuToSecond * imuToFirst.inverse()) * M.transpose(), 1e-12))
          << source.name << " " << t.rotation;
    }
  }
}

// Which way the texts turn, against an image tool: frames that cv::rotate turned clockwise are
// seen by the camera CW270 makes, frames turned counter-clockwise by the camera of CW90. A point
// lights the same pixel in the turned frame as in the frame of the turned camera (intrinsics
// and size unturned: a square image with its principal point in the middle).
TEST(EngineBuildingRig, VideoRotationMatchesFramesTurnedByAnImageTool) {
  const int side = 65;
  const double focal = 100, centre = (side - 1) / 2.0;
  const Eigen::Vector3d point(0.2, -0.1, 1);
  const auto pixelOf = [&](const Eigen::Matrix4d &imuToCamera) {
    const Eigen::Vector3d p = imuToCamera.topLeftCorner<3, 3>() * point;
    return cv::Point(static_cast<int>(std::lround(focal * p.x() / p.z() + centre)),
                     static_cast<int>(std::lround(focal * p.y() / p.z() + centre)));
  };
  cv::Mat frame = cv::Mat::zeros(side, side, CV_8UC1);
  frame.at<std::uint8_t>(pixelOf(Eigen::Matrix4d::Identity())) = 255;
  const struct {
    cv::RotateFlags tool;
    const char *rotation;
  } cases[] = {
      {cv::ROTATE_90_CLOCKWISE, "CW270"},
      {cv::ROTATE_180, "CW180"},
      {cv::ROTATE_90_COUNTERCLOCKWISE, "CW90"},
  };
  for (const auto &c : cases) {
    cv::Mat turned;
    cv::rotate(frame, turned, c.tool);
    cv::Point lit;
    cv::minMaxLoc(turned, nullptr, nullptr, nullptr, &lit);
    const Build built = build(rig({camera(IDENTITY)}),
                              std::string("useStereo: false\nvideoRotation: ") + c.rotation + "\n");
    ASSERT_EQ(built.error, "") << c.rotation;
    EXPECT_EQ(pixelOf(built.imuToFirstCamera), lit) << c.rotation;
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
       Eigen::Matrix4d{{0, 1, 0, 0.013}, {-1, 0, 0, -0.0075}, {0, 0, 1, -0.0003}, {0, 0, 0, 1}}},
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
