/*
 * Checks how a calibration JSON text is read into the parameters: the calibration record itself,
 * the tracker and odometry settings derived from its first two cameras, and the returned image
 * width. The first tests read accepted documents, from a full stereo rig down to one without
 * cameras, and cover defaults, fallbacks and rounding. A parameterised test then feeds in rejected
 * documents, each after a valid one, and checks the exception, its message and that the sampled
 * values of the earlier read are still there.
 */
#include "api/calibration_json.hpp"

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commandline/parameters.hpp"

namespace {

using ::testing::HasSubstr;

// Passes on the reader's result: an image width, or -1 when no camera states one. Exceptions pass
// through to the caller.
int read(Parameters &parameters, const std::string &text) {
  std::istringstream stream(text);
  return api::readCalibrationJson(parameters, stream);
}

// Two cameras as a stereo device describes itself: a pinhole camera and a fisheye one.
const char kStereoRig[] = R"({
  "cameras": [
    {
      "model": "pinhole",
      "focalLengthX": 450.5, "focalLengthY": 451.0,
      "principalPointX": 320.25, "principalPointY": 200.75,
      "distortionCoefficients": [0.01, -0.002, 0.0003],
      "imageWidth": 640, "imageHeight": 400,
      "imuToCamera": [[1, 0, 0, 0.1], [0, -1, 0, 0.2], [0, 0, -1, 0.3], [0, 0, 0, 1]]
    },
    {
      "model": "kannala-brandt4",
      "focalLengthX": 300, "focalLengthY": 301,
      "principalPointX": 330, "principalPointY": 210,
      "distortionCoefficients": [0.1, 0.02, -0.003, 0.0004],
      "imageWidth": 1280, "imageHeight": 800,
      "imuToCamera": [[0, 1, 0, -0.05], [1, 0, 0, 0], [0, 0, -1, 0.01], [0, 0, 0, 1]]
    }
  ],
  "imuToOutput": [[0, -1, 0, 0], [1, 0, 0, 0], [0, 0, 1, 0.5], [0, 0, 0, 1]],
  "imuToGnss": [0.1, 0, 0.5]
})";

TEST(CalibrationJson, StereoRigWithPinholeAndKannalaBrandtCameras) {
  Parameters parameters;
  // The two cameras state 640 and 1280; the result is the width of the last one that states it.
  EXPECT_EQ(read(parameters, kStereoRig), 1280);

  const CalibrationParameters &calibration = parameters.calibration;
  ASSERT_EQ(calibration.cameras.size(), 2u);
  const tracker::CameraIntrinsics &first = calibration.cameras[0].intrinsics;
  EXPECT_EQ(first.model, tracker::CameraModel::PINHOLE);
  EXPECT_EQ(first.focalLengthX, 450.5);
  EXPECT_EQ(first.focalLengthY, 451.0);
  EXPECT_EQ(first.principalPointX, 320.25);
  EXPECT_EQ(first.principalPointY, 200.75);
  // Exact comparison works here because the literals are the same decimals as in the JSON text.
  EXPECT_EQ(first.distortionCoefficients, std::vector<double>({0.01, -0.002, 0.0003}));
  const tracker::CameraIntrinsics &second = calibration.cameras[1].intrinsics;
  EXPECT_EQ(second.model, tracker::CameraModel::KANNALA_BRANDT4);
  EXPECT_EQ(second.focalLengthY, 301);
  EXPECT_EQ(second.distortionCoefficients.size(), 4u);

  Eigen::Matrix4d imuToFirst;
  // Eigen's comma initialiser fills row by row, the same layout as the nested JSON rows, with the
  // translation in the last column.
  imuToFirst << 1, 0, 0, 0.1, 0, -1, 0, 0.2, 0, 0, -1, 0.3, 0, 0, 0, 1;
  EXPECT_EQ(calibration.cameras[0].imuToCamera, imuToFirst);
  EXPECT_EQ(calibration.cameras[1].imuToCamera(0, 1), 1);
  // The rotation of camera 1 is symmetric, so the element checked above would survive a transposed
  // read; the translation element would not, because it would move to the last row.
  EXPECT_EQ(calibration.cameras[1].imuToCamera(0, 3), -0.05);
  EXPECT_EQ(calibration.imuToOutput(0, 1), -1);
  EXPECT_EQ(calibration.imuToOutput(2, 3), 0.5);
  EXPECT_EQ(calibration.imuToGnss, Eigen::Vector3d(0.1, 0, 0.5));

  // The camera settings of the first two cameras, the matrices column by column.
  EXPECT_TRUE(parameters.tracker.fisheyeCamera);
  EXPECT_EQ(parameters.tracker.focalLengthX, 450.5);
  EXPECT_EQ(parameters.tracker.principalPointY, 200.75);
  EXPECT_EQ(parameters.tracker.secondFocalLengthX, 300);
  EXPECT_EQ(parameters.tracker.secondPrincipalPointX, 330);
  EXPECT_EQ(parameters.tracker.secondDistortionCoeffs, second.distortionCoefficients);
  // Column order puts the translation in elements 12 to 14. The y translation 0.2, at row 1 and
  // column 3, lands at 3 * 4 + 1 = 13.
  EXPECT_EQ(parameters.odometry.imuToCameraMatrix,
            std::vector<double>({1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0.1, 0.2, 0.3, 1}));

  // The camera finalisation reads the lists back into the same matrices.
  parameters.finalizeCameraParameters();
  // This round trip holds only while the reader and the finalisation agree on column order;
  // otherwise the translation would come back in the bottom row.
  EXPECT_EQ(parameters.calibration.cameras[0].imuToCamera, imuToFirst);
  EXPECT_EQ(parameters.calibration.cameras[1].imuToCamera(1, 0), 1);
  EXPECT_EQ(parameters.calibration.cameras[1].imuToCamera(0, 3), -0.05);
}

TEST(CalibrationJson, DocumentsWithoutCameras) {
  // An empty object and null both count as no cameras, whereas an object with content is rejected
  // as `cameras`. Likewise the text null is an accepted document, while an empty text is
  // malformed.
  for (const char *text :
       {R"({"cameras": []})", "{}", R"({"cameras": {}})", "null", R"({"cameras": null})"}) {
    Parameters parameters;
    // The three fields start with values of their own, so that the checks below can tell a reset
    // from a field left alone. Cameras are emptied and imuToOutput returns to identity, but
    // imuToGnss keeps 1, 2, 3 when the document does not state it.
    parameters.calibration.imuToGnss << 1, 2, 3;
    parameters.calibration.imuToOutput(0, 3) = 9;
    parameters.calibration.cameras.resize(1);
    EXPECT_EQ(read(parameters, text), -1) << text;
    EXPECT_TRUE(parameters.calibration.cameras.empty()) << text;
    EXPECT_EQ(parameters.calibration.imuToOutput, Eigen::Matrix4d::Identity()) << text;
    EXPECT_EQ(parameters.calibration.imuToGnss, Eigen::Vector3d(1, 2, 3)) << text;
  }
}

TEST(CalibrationJson, CameraWithOnlyAModel) {
  Parameters parameters;
  // Taken before the read, as the value that the odometry setting must still have afterwards.
  const std::vector<double> defaultImuToCamera = parameters.odometry.imuToCameraMatrix;
  // A setting from before the read must not survive as if it belonged to the new camera; it has to
  // become -1 below.
  parameters.tracker.focalLengthX = 700;
  EXPECT_EQ(read(parameters, R"({"cameras": [{"model": "pinhole"}]})"), -1);
  ASSERT_EQ(parameters.calibration.cameras.size(), 1u);
  const CameraCalibration &camera = parameters.calibration.cameras[0];
  // -1 marks a value that the document does not state. It cannot be mistaken for a stated focal
  // length, because those must be above 0.
  EXPECT_EQ(camera.intrinsics.focalLengthX, -1);
  EXPECT_EQ(camera.intrinsics.focalLengthY, -1);
  EXPECT_EQ(camera.intrinsics.principalPointX, -1);
  EXPECT_EQ(camera.intrinsics.principalPointY, -1);
  EXPECT_EQ(camera.intrinsics.model, tracker::CameraModel::PINHOLE);
  EXPECT_TRUE(camera.intrinsics.distortionCoefficients.empty());
  EXPECT_EQ(camera.imuToCamera, Eigen::Matrix4d::Identity());
  EXPECT_EQ(parameters.tracker.focalLengthX, -1);
  EXPECT_EQ(parameters.tracker.principalPointY, -1);
  EXPECT_TRUE(parameters.tracker.distortionCoeffs.empty());
  // Without imuToCamera the two places differ: the camera record gets the identity, while the
  // odometry list keeps its earlier value.
  EXPECT_EQ(parameters.odometry.imuToCameraMatrix, defaultImuToCamera);
  EXPECT_FALSE(parameters.tracker.fisheyeCamera);
}

TEST(CalibrationJson, UnknownModelWarnsOnceAndDropsItsCoefficients) {
  Parameters parameters;
  ::testing::internal::CaptureStderr();
  read(parameters, R"({"cameras": [{"model": "fisheye", "distortionCoefficients": [1, 2]}]})");
  // The whole captured output is compared, so a second warning or any other line on stderr would
  // fail the test too.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Quilvane WARN: Unknown camera model fisheye, ignoring distortion coefficients.\n");
  // An unknown model does not reject the document: the camera stays in the list as a pinhole
  // camera, without the two coefficients, since they were meant for another model.
  const CameraCalibration &camera = parameters.calibration.cameras.at(0);
  EXPECT_EQ(camera.intrinsics.model, tracker::CameraModel::PINHOLE);
  EXPECT_TRUE(camera.intrinsics.distortionCoefficients.empty());
}

TEST(CalibrationJson, OnlyTheFirstTwoCamerasSetTheFisheyeFlag) {
  Parameters second;
  read(second, R"({"cameras": [{"model": "pinhole"}, {"model": "kannala-brandt4"}]})");
  // The flag is one for both cameras, so a fisheye camera in second place sets it even though the
  // first is a pinhole camera.
  EXPECT_TRUE(second.tracker.fisheyeCamera);

  Parameters third;
  // A leftover value for the second camera. The new second camera states no focal length, so it
  // must turn into -1, and it must not pick up the 99 of the third.
  third.tracker.secondFocalLengthX = 123;
  read(third, R"({"cameras": [{"model": "pinhole"}, {"model": "pinhole"},
                              {"model": "kannala-brandt4", "focalLengthX": 99}]})");
  EXPECT_FALSE(third.tracker.fisheyeCamera);
  EXPECT_EQ(third.tracker.secondFocalLengthX, -1);
  // The third camera is still read in full into the calibration record; it just has no part in the
  // tracker settings.
  EXPECT_EQ(third.calibration.cameras.at(2).intrinsics.focalLengthX, 99);
  EXPECT_EQ(third.calibration.cameras.at(2).intrinsics.model,
            tracker::CameraModel::KANNALA_BRANDT4);
}

TEST(CalibrationJson, SingularCoefficientKeyWins) {
  Parameters parameters;
  read(parameters, R"({"cameras": [{"model": "pinhole", "distortionCoefficients": [1, 2],
                                    "distortionCoefficient": [3]}]})");
  // The lists are not merged, and the order in the text does not decide: the plural key comes
  // first here with two values, and only the 3 of the singular key remains.
  EXPECT_EQ(parameters.calibration.cameras.at(0).intrinsics.distortionCoefficients,
            std::vector<double>({3}));
}

TEST(CalibrationJson, ImageWidthOfTheLastCameraThatStatesOne) {
  // Fractions are cut off, not rounded (639.9 gives 639), and true counts as 1. The pair of 1280
  // and 640 in both orders shows that the last stated width wins rather than the largest, and the
  // final case shows that a camera without a width leaves the earlier one in place.
  const std::vector<std::pair<std::string, int>> cases = {
      {R"([{"model": "pinhole", "imageWidth": 639.9}])", 639},
      {R"([{"model": "pinhole", "imageWidth": true}])", 1},
      {R"([{"model": "pinhole", "imageWidth": 640}, {"model": "pinhole", "imageWidth": 1280}])",
       1280},
      {R"([{"model": "pinhole", "imageWidth": 1280}, {"model": "pinhole", "imageWidth": 640}])",
       640},
      {R"([{"model": "pinhole", "imageWidth": 1280}, {"model": "pinhole"}])", 1280},
  };
  for (const auto &c : cases) {
    Parameters parameters;
    EXPECT_EQ(read(parameters, "{\"cameras\": " + c.first + "}"), c.second) << c.first;
  }
}

// Each camera keeps the frame size it states, which its frames must then have; a side it does
// not state (or states as 0 or less) stays 0.
TEST(CalibrationJson, EachCameraKeepsItsStatedFrameSize) {
  Parameters parameters;
  read(parameters, kStereoRig);
  EXPECT_EQ(parameters.calibration.cameras[0].imageWidth, 640);
  EXPECT_EQ(parameters.calibration.cameras[0].imageHeight, 400);
  EXPECT_EQ(parameters.calibration.cameras[1].imageWidth, 1280);
  EXPECT_EQ(parameters.calibration.cameras[1].imageHeight, 800);
  // Reads into the same parameters again, so the sizes of the stereo rig must not linger: the
  // first camera's width goes from 640 to 0. A width of -5 is treated as not stated, unlike a
  // negative focal length, which is an error.
  read(parameters, R"({"cameras": [{"model": "pinhole", "imageHeight": 479.5},
                                   {"model": "pinhole", "imageWidth": -5}]})");
  EXPECT_EQ(parameters.calibration.cameras[0].imageWidth, 0);
  EXPECT_EQ(parameters.calibration.cameras[0].imageHeight, 479);
  EXPECT_EQ(parameters.calibration.cameras[1].imageWidth, 0);
  // The finalisation keeps them.
  parameters.finalizeCameraParameters();
  EXPECT_EQ(parameters.calibration.cameras[0].imageHeight, 479);
}

// Rotations written to a few digits, and half turns (two axes flipped), are rigid transforms.
TEST(CalibrationJson, RoundedRotationsAreRigidTransforms) {
  Parameters parameters;
  // With 0.866 and 0.5 a row has squared length 0.749956 + 0.25 = 0.999956, so the orthonormality
  // check needs a tolerance larger than 0.000044. The half turn flips two axes, giving determinant
  // (-1) * (-1) * 1 = 1, and the translation of 1e6 shows that distance plays no part in the
  // check.
  read(parameters, R"({"cameras": [{"model": "pinhole",
    "imuToCamera": [[0.866, -0.5, 0, 0.1], [0.5, 0.866, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]}],
    "imuToOutput": [[-1, 0, 0, 0], [0, -1, 0, 0], [0, 0, 1, 1e6], [0, 0, 0, 1]]})");
  // The rounded values are kept as written. Scaling the row to unit length would give about
  // 0.500011 instead of 0.5.
  EXPECT_DOUBLE_EQ(parameters.calibration.cameras.at(0).imuToCamera(1, 0), 0.5);
  EXPECT_DOUBLE_EQ(parameters.calibration.imuToOutput(0, 0), -1.0);
}

// One rejected document and the error it must cause. The flag also selects how strictly the
// message is compared: a malformed text must match it entirely, while the other cases need only
// contain it. Entries are filled by position, so the order of the fields matters.
struct BadCalibration {
  const char *name;
  const char *text;
  bool malformed;       // std::runtime_error, else std::invalid_argument
  std::string message;  // the whole message, or a part naming the key and the camera
};

// Names the case in test listings instead of printing its bytes.
void PrintTo(const BadCalibration &bad, std::ostream *os) {
  *os << bad.name;
}

// Adds nothing to the gtest base; TEST_P needs a named fixture, and the instantiation below refers
// to it by the same name.
class CalibrationJsonErrors : public ::testing::TestWithParam<BadCalibration> {};

// Every rejected text leaves the record as it was.
TEST_P(CalibrationJsonErrors, ThrowAndLeaveTheRecordUnchanged) {
  const BadCalibration &bad = GetParam();
  Parameters parameters;
  // A valid read first gives the record a known state, one camera with focal length 400, which the
  // checks at the end look for again.
  read(parameters, R"({"cameras": [{"model": "pinhole", "focalLengthX": 400}]})");
  try {
    read(parameters, bad.text);
    // Leaves the test body at once, so the checks after the handlers do not run for a document
    // that was accepted.
    FAIL() << "accepted: " << bad.text;
  } catch (const std::invalid_argument &e) {
    // Neither exception type derives from the other, so the handler that runs shows which kind was
    // thrown, and each one compares it with the flag.
    EXPECT_FALSE(bad.malformed) << bad.text;
    EXPECT_THAT(e.what(), HasSubstr(bad.message));
  } catch (const std::runtime_error &e) {
    EXPECT_TRUE(bad.malformed) << bad.text;
    EXPECT_STREQ(e.what(), bad.message.c_str());
  }
  EXPECT_EQ(parameters.calibration.cameras.size(), 1u);
  // Matters most when the fault comes late. In CameraNotAnObject the first camera is fine and
  // states focal length 1, so a reader that stored cameras as it went would leave 1 here instead
  // of 400.
  EXPECT_EQ(parameters.tracker.focalLengthX, 400);
}

// Cameras are numbered from 0, by their place in the list. The same message serves an object
// without `model` and, for camera 1, a list element that is not an object at all.
const char kModelMissing0[] =
    "Field `model` missing for calibration of camera 0. Expected `pinhole` or `kannala-brandt4`.";
const char kModelMissing1[] =
    "Field `model` missing for calibration of camera 1. Expected `pinhole` or `kannala-brandt4`.";

// Whole messages, so that the camera number, the reason and the printed determinant are all
// checked. Flipping one axis of the identity gives exactly -1.
const char kReflection0[] =
    "Invalid calibration JSON: `imuToCamera` of camera 0 must be a rigid transform: its rotation "
    "block is a reflection, not a rotation (determinant -1)";
const char kReflection1[] =
    "Invalid calibration JSON: `imuToCamera` of camera 1 must be a rigid transform: its rotation "
    "block is a reflection, not a rotation (determinant -1)";
// imuToOutput belongs to no camera, so its message names only the key.
const char kReflectionOutput[] =
    "Invalid calibration JSON: `imuToOutput` must be a rigid transform: its rotation block is a "
    "reflection, not a rotation (determinant -1)";

// Syntax errors come first, then wrong types and ranges, then matrices that are no rigid
// transform. Scaling by 2 fails as not orthonormal, whereas a mirror has unit, perpendicular rows
// and is caught only by its determinant. For the rounded mirror that is 0.866 * -0.866 - (-0.5 *
// -0.5) = -0.999956, the number its message shows. The case name becomes part of the gtest name,
// so a new case needs a unique one made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CalibrationJsonErrors,
    ::testing::Values(
        BadCalibration{"TrailingValue", R"({"cameras": []} {})", true,
                       "Malformed calibration JSON"},
        BadCalibration{"Unfinished", R"({"cameras": [)", true, "Malformed calibration JSON"},
        BadCalibration{"Empty", "", true, "Malformed calibration JSON"},
        BadCalibration{"CameraWithoutModel", R"({"cameras": [{}]})", false, kModelMissing0},
        BadCalibration{"CameraNotAnObject",
                       R"({"cameras": [{"model": "pinhole", "focalLengthX": 1}, 5]})", false,
                       kModelMissing1},
        BadCalibration{"ModelNotAText", R"({"cameras": [{"model": 3}]})", false,
                       "`model` of camera 0"},
        BadCalibration{"FocalLengthText", R"({"cameras": [{"model": "pinhole"}, {"model": "pinhole",
                          "focalLengthX": "500"}]})",
                       false, "`focalLengthX` of camera 1"},
        BadCalibration{"CoefficientsNotAList",
                       R"({"cameras": [{"model": "pinhole", "distortionCoefficients": 0.1}]})",
                       false, "`distortionCoefficients` of camera 0"},
        BadCalibration{"CoefficientNull",
                       R"({"cameras": [{"model": "pinhole", "distortionCoefficient": [0, null]}]})",
                       false, "`distortionCoefficient` of camera 0"},
        BadCalibration{"ImageWidthText",
                       R"({"cameras": [{"model": "pinhole", "imageWidth": "640"}]})", false,
                       "`imageWidth` of camera 0"},
        BadCalibration{"FocalLengthZero",
                       R"({"cameras": [{"model": "pinhole", "focalLengthX": 0}]})", false,
                       "`focalLengthX` of camera 0 must be above 0, got 0"},
        BadCalibration{"FocalLengthNegative",
                       R"({"cameras": [{"model": "pinhole", "focalLengthY": -1}]})", false,
                       "`focalLengthY` of camera 0 must be above 0, got -1"},
        BadCalibration{"ImageHeightText",
                       R"({"cameras": [{"model": "pinhole", "imageHeight": "400"}]})", false,
                       "`imageHeight` of camera 0"},
        BadCalibration{"ImageWidthTooLarge",
                       R"({"cameras": [{"model": "pinhole", "imageWidth": 1e12}]})", false,
                       "`imageWidth` of camera 0"},
        BadCalibration{"MatrixRowOfFive", R"({"cameras": [{"model": "pinhole",
                          "imuToCamera": [[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,1,0]]}]})",
                       false, "`imuToCamera` of camera 0"},
        BadCalibration{"MatrixAsObject", R"({"cameras": [{"model": "pinhole",
                          "imuToCamera": {"rows": 4}}]})",
                       false, "`imuToCamera` of camera 0"},
        BadCalibration{"ThreeRows", R"({"imuToOutput": [[1,0,0,0],[0,1,0,0],[0,0,1,0]]})", false,
                       "`imuToOutput`"},
        BadCalibration{"MatrixElementText",
                       R"({"imuToOutput": [[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,"1"]]})", false,
                       "`imuToOutput`"},
        // Found by fuzzing: a zero row made every camera pose NaN.
        BadCalibration{"MatrixNotInvertible", R"({"cameras": [{"model": "pinhole",
                          "imuToCamera": [[0,0,0,-0.1],[0,1,0,0],[0,0,1,0],[0,0,0,1]]}]})",
                       false,
                       "`imuToCamera` of camera 0 must be a rigid transform: its rotation block is "
                       "not orthonormal"},
        BadCalibration{"MatrixScaled", R"({"cameras": [{"model": "pinhole"}, {"model": "pinhole",
                          "imuToCamera": [[2,0,0,0],[0,2,0,0],[0,0,2,0],[0,0,0,1]]}]})",
                       false,
                       "`imuToCamera` of camera 1 must be a rigid transform: its rotation block is "
                       "not orthonormal"},
        BadCalibration{"MatrixLastRow",
                       R"({"imuToOutput": [[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,0]]})", false,
                       "Invalid calibration JSON: `imuToOutput` must be a rigid transform: its "
                       "last row is not 0 0 0 1"},
        // A mirror passes for orthonormal but is no rotation: one axis's sign flipped each.
        BadCalibration{"CameraZeroMirroredInX", R"({"cameras": [{"model": "pinhole",
                          "imuToCamera": [[-1,0,0,0.1],[0,1,0,0],[0,0,1,0],[0,0,0,1]]}]})",
                       false, kReflection0},
        BadCalibration{"CameraOneMirroredInY", R"({"cameras": [{"model": "pinhole"},
                          {"model": "pinhole",
                           "imuToCamera": [[1,0,0,0],[0,-1,0,0],[0,0,1,0],[0,0,0,1]]}]})",
                       false, kReflection1},
        BadCalibration{"OutputMirroredInZ",
                       R"({"imuToOutput": [[1,0,0,0],[0,1,0,0],[0,0,-1,0.5],[0,0,0,1]]})", false,
                       kReflectionOutput},
        BadCalibration{"CameraWithRoundedRotationMirrored", R"({"cameras": [{"model": "pinhole",
                          "imuToCamera": [[0.866,-0.5,0,0],[-0.5,-0.866,0,0],[0,0,1,0],
                                          [0,0,0,1]]}]})",
                       false,
                       "Invalid calibration JSON: `imuToCamera` of camera 0 must be a rigid "
                       "transform: its rotation block is a reflection, not a rotation "
                       "(determinant -0.999956)"},
        BadCalibration{"LeverArmOfTwo", R"({"imuToGnss": [0.1, 0]})", false, "`imuToGnss`"},
        BadCalibration{"LeverArmBoolean", R"({"imuToGnss": [0.1, 0, true]})", false, "`imuToGnss`"},
        BadCalibration{"CamerasAsObject", R"({"cameras": {"first": {"model": "pinhole"}}})", false,
                       "`cameras`"},
        BadCalibration{"CamerasAsText", R"({"cameras": "pinhole"})", false, "`cameras`"},
        BadCalibration{"DocumentArray", "[1, 2]", false, "must be a JSON object"}),
    [](const ::testing::TestParamInfo<BadCalibration> &info) { return info.param.name; });

}  // namespace
