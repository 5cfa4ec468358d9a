/*
 * Checks that a feature track is triangulated to the right world point, with the right derivatives
 * and outcome, by each of three methods: Gauss-Newton, linear and independent stereo. A TrackScene
 * supplies camera poses and observations, a TrackRun turns them into the input at a chosen filter
 * state, and a Triangulator built from the scene's parameters fills a TriangulationOutput.
 * Settings are changed before the Triangulator is built. Several tests then alter the run's
 * records in place, which works because the input points at the run's own lists. A recorder on the
 * debug hook reveals intermediate points and, through their number, which method ran.
 */
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "odometry/filter/debug_api.hpp"
#include "odometry/filter/track_triangulation.hpp"
#include "support/finite_difference.hpp"
#include "track_scene.hpp"

namespace {

using odometry::TriangulationInput;
using odometry::TriangulationOutcome;
using odometry::TriangulationOutput;
using odometry::Triangulator;
using tracktest::Observations;
using tracktest::TrackScene;

enum class Method { GAUSS_NEWTON, LINEAR, INDEPENDENT_STEREO };

const char *name(Method method) {
  switch (method) {
    case Method::GAUSS_NEWTON: return "Gauss-Newton";
    case Method::LINEAR: return "linear";
    case Method::INDEPENDENT_STEREO: return "independent stereo";
  }
  return "";
}

// Gauss-Newton has no flag of its own: it is what remains when both flags are false. Both are
// written on every call, so a scene can be switched from one method to another.
void useMethod(Method method, Parameters &parameters) {
  parameters.odometry.useLinearTriangulation = method == Method::LINEAR;
  parameters.odometry.useIndependentStereoTriangulation = method == Method::INDEPENDENT_STEREO;
}

// Collects what the triangulation reports to the debug hook.
class PointRecorder : public odometry::DebugAPI::Receiver {
 public:
  void onTriangulatedPoint(const Eigen::Vector3f &point) override { points.push_back(point); }
  std::vector<Eigen::Vector3f> points;
};

// One triangulation of a scene's track at a filter state.
struct TrackRun {
  // The observations are moved to the time shift of x, and the camera poses are computed from x,
  // so perturbing x changes everything the triangulation depends on. At the scene's own state the
  // shift is zero and the observations stay as given.
  TrackRun(const TrackScene &scene, Method method, const Eigen::VectorXd &x,
           const Observations &observed)
      : observations(scene.shifted(observed, x)),
        poses(scene.poses(x)),
        input(scene.triangulationInput(observations, poses)) {
    // The stereo points come from the unshifted observations because attach applies the time shift
    // itself; passing the shifted ones would count it twice. Attaching after input is set up is
    // fine, since input holds only the address of poses.
    if (method == Method::INDEPENDENT_STEREO) {
      scene.attach(scene.stereoPoints(observed), x, poses);
    }
  }

  // The declaration order matters: members are initialised in this order, and input takes the
  // addresses of the two lists before it. A copied TrackRun would still point into the original's
  // lists. The velocities belong to the scene, which therefore has to outlive the run.
  Observations observations;
  odometry::PoseObservations poses;
  TriangulationInput input;
};

struct MethodCase {
  Method method;
  bool stereo;
  std::vector<int> frames;
};

// The first frame listed is the anchor camera. A stereo case has two records per frame, all of
// camera 0 before all of camera 1, so {0, 2, 5} gives six records with records 1 and 4 both
// belonging to frame 2.
const std::vector<MethodCase> kMethodCases = {
    {Method::GAUSS_NEWTON, false, {0, 1, 2, 4, 7}},
    // The start's two frames lie close together, so that the first steps are long.
    {Method::GAUSS_NEWTON, false, {0, 4, 7, 1}},
    {Method::GAUSS_NEWTON, true, {0, 2, 5}},
    {Method::LINEAR, false, {0, 1, 3, 6}},
    {Method::LINEAR, true, {0, 2, 3}},
    {Method::INDEPENDENT_STEREO, true, {0, 1, 4}},
};

std::string describe(const MethodCase &c) {
  return std::string(name(c.method)) + (c.stereo ? ", stereo" : ", mono");
}

TEST(TrackTriangulationTest, ReconstructsNoiseFreeTracksExactly) {
  // Noise-free residuals reach rounding level, where only the absolute floor of the
  // convergence test lets Gauss-Newton stop.
  for (const MethodCase &c : kMethodCases) {
    TrackScene scene(c.frames, c.stereo);
    useMethod(c.method, scene.parameters);
    Triangulator triangulator(scene.parameters);
    TrackRun run(scene, c.method, scene.state, scene.observe(scene.point));
    TriangulationOutput output;
    EXPECT_EQ(triangulator.triangulate(run.input, output, nullptr), TriangulationOutcome::OK)
        << describe(c);
    // After an OK outcome the point is in world coordinates, so it compares directly with the
    // scene's point.
    EXPECT_LT((output.point - scene.point).norm(), 1e-9) << describe(c);
    EXPECT_EQ(output.positionDerivatives.size(), run.poses.size()) << describe(c);
    EXPECT_EQ(output.orientationDerivatives.size(), run.poses.size()) << describe(c);
  }
}

// Every method's derivatives by each record's IMU pose (the lever arm moves the camera centre
// with the orientation) and by the time shift, checked on the filter state: the records of one
// frame share its state columns.
TEST(TrackTriangulationTest, DerivativesAgreeWithFiniteDifferencesOfTheFilterState) {
  struct Setting {
    const char *label;
    double convergenceThreshold;
  };
  // A huge threshold stops after one step, where the derivative of the step itself counts.
  const Setting settings[] = {{"default", 0.01}, {"one step", 1e300}};
  for (const MethodCase &c : kMethodCases) {
    for (const Setting &setting : settings) {
      // The convergence threshold concerns the Gauss-Newton iteration alone, so the other methods
      // run just once. The exact comparison works because both sides come from the same literal
      // 0.01.
      if (c.method != Method::GAUSS_NEWTON && setting.convergenceThreshold != 0.01) continue;
      TrackScene scene(c.frames, c.stereo);
      useMethod(c.method, scene.parameters);
      scene.parameters.odometry.triangulationConvergenceThreshold = setting.convergenceThreshold;
      Triangulator triangulator(scene.parameters);
      // The noise leaves residuals at the solution, so derivative terms that are multiplied by a
      // residual take part in the comparison instead of vanishing.
      const Observations observed = scene.observe(scene.point, 2e-3);
      // Limits the differentiation to the columns up to the oldest frame's pose; later trail poses
      // are not used by this track.
      const int columns = tracktest::trackColumns(c.frames);
      // Repeats the whole triangulation at a perturbed state. The noisy observations are captured
      // once outside, so that only the state differs between evaluations.
      const auto pointAt = [&](const Eigen::VectorXd &head) {
        Eigen::VectorXd x = scene.state;
        x.head(columns) = head;
        TrackRun run(scene, c.method, x, observed);
        TriangulationOutput output;
        EXPECT_EQ(triangulator.triangulate(run.input, output, nullptr), TriangulationOutcome::OK);
        return Eigen::VectorXd(output.point);
      };
      TrackRun run(scene, c.method, scene.state, observed);
      TriangulationOutput output;
      ASSERT_EQ(triangulator.triangulate(run.input, output, nullptr), TriangulationOutcome::OK)
          << describe(c);
      // Adds up the derivatives of records that share a frame. A finite difference moves the
      // frame's pose for both cameras at once, so it can only be compared with that sum.
      const Eigen::MatrixXd analytic = tracktest::derivativesByState(
          output.positionDerivatives, output.orientationDerivatives, output.timeShiftDerivative,
          c.frames, columns);
      EXPECT_TRUE(testsupport::jacobiansAgree(
          analytic, testsupport::numericalJacobian(pointAt, scene.state.head(columns)), 1e-5))
          << describe(c) << ", " << setting.label;
    }
  }
}

TEST(TrackTriangulationTest, WithoutTheTimeShiftItsDerivativeIsZero) {
  for (const MethodCase &c : kMethodCases) {
    TrackScene scene(c.frames, c.stereo);
    useMethod(c.method, scene.parameters);
    scene.parameters.odometry.estimateImuCameraTimeShift = false;
    Triangulator triangulator(scene.parameters);
    TrackRun run(scene, c.method, scene.state, scene.observe(scene.point, 1e-3));
    run.input.estimateTimeShift = false;
    TriangulationOutput output;
    // A non-zero start value shows that the triangulation writes the zero itself and does not
    // merely leave the field alone.
    output.timeShiftDerivative.setConstant(7.0);
    ASSERT_EQ(triangulator.triangulate(run.input, output, nullptr), TriangulationOutcome::OK);
    EXPECT_TRUE(output.timeShiftDerivative.isZero(0.0)) << describe(c);
    EXPECT_EQ(output.positionDerivatives.size(), run.poses.size()) << describe(c);
  }
}

TEST(TrackTriangulationTest, GaussNewtonBudgetOutcomes) {
  TrackScene scene({0, 1, 2, 3});
  const Observations observed = scene.observe(scene.point, 2e-3);
  // With 0 iterations the budget ends before any step, with 1 after a single step that does not
  // yet meet the default threshold. Unlike after OK, the point is then left in anchor-camera
  // coordinates, so a caller must look at the outcome before using it as a world point.
  for (unsigned iterations : {0u, 1u}) {
    scene.parameters.odometry.triangulationGaussNewtonIterations = iterations;
    Triangulator triangulator(scene.parameters);
    TrackRun run(scene, Method::GAUSS_NEWTON, scene.state, observed);
    TriangulationOutput output;
    EXPECT_EQ(triangulator.triangulate(run.input, output, nullptr),
              TriangulationOutcome::NOT_CONVERGED)
        << iterations;
    // The start in anchor-camera coordinates, roughly the point's distance away.
    const Eigen::Vector3d inAnchor =
        run.poses[0].rotation * (scene.point - run.poses[0].center);
    EXPECT_LT((output.point - inAnchor).norm(), 0.2 * inAnchor.norm()) << iterations;
  }
}

// The track itself has usable geometry; a threshold above the largest possible rcond makes the
// conditioning check reject it.
TEST(TrackTriangulationTest, ReportsBadConditioningBelowTheThreshold) {
  TrackScene scene({0, 1, 2});
  scene.parameters.odometry.triangulationRcondThreshold = 1.5;  // rcond never exceeds 1
  Triangulator triangulator(scene.parameters);
  TrackRun run(scene, Method::GAUSS_NEWTON, scene.state, scene.observe(scene.point, 1e-3));
  TriangulationOutput output;
  EXPECT_EQ(triangulator.triangulate(run.input, output, nullptr),
            TriangulationOutcome::ILL_CONDITIONED);
}

TEST(TrackTriangulationTest, PointBehindOneCameraIsReportedWithItsDerivatives) {
  for (Method method : {Method::GAUSS_NEWTON, Method::LINEAR}) {
    TrackScene scene({0, 1, 2, 5});
    useMethod(method, scene.parameters);
    Triangulator triangulator(scene.parameters);
    // Between the newest camera and the oldest, so behind the oldest.
    const odometry::PoseObservations poses = scene.poses(scene.state);
    // Starts at the oldest camera centre, goes 30% of the way to the newest one and then 0.02
    // along the newest camera's viewing direction.
    const Eigen::Vector3d X = poses[3].center + 0.3 * (poses[0].center - poses[3].center) +
                              poses[0].rotation.row(2).transpose() * 0.02;
    ASSERT_LT(poses[3].rotation.row(2).dot(X - poses[3].center), 0);
    // Observing X divides by a negative depth in the oldest camera. The projection is still
    // consistent with the others, so the solver recovers X and the depth check alone turns the
    // outcome into BEHIND_CAMERA.
    TrackRun run(scene, method, scene.state, scene.observe(X));
    TriangulationOutput output;
    EXPECT_EQ(triangulator.triangulate(run.input, output, nullptr),
              TriangulationOutcome::BEHIND_CAMERA)
        << name(method);
    EXPECT_LT((output.point - X).norm(), 1e-6) << name(method);
    EXPECT_EQ(output.positionDerivatives.size(), 4u) << name(method);
  }
}

TEST(TrackTriangulationTest, DepthZeroIsNotBehindButSlightlyNegativeIs) {
  TrackScene scene({0});
  const odometry::PoseObservations poses = scene.poses(scene.state);
  const Eigen::Vector3d sideways = poses[0].rotation.transpose() * Eigen::Vector3d(1, 0, 0);
  const Eigen::Vector3d forward = poses[0].rotation.row(2).transpose();
  // Rounding can leave this point's depth a tiny amount on either side of zero. For this reason
  // the test bounds the depth itself below, and uses the camera centre, whose depth is exactly
  // zero, for the strict comparison.
  const Eigen::Vector3d inPlane = poses[0].center + sideways;
  EXPECT_FALSE(odometry::isBehindAnyCamera(poses[0].center, poses));
  EXPECT_FALSE(odometry::isBehindAnyCamera(poses[0].center + forward * 1e-12, poses));
  EXPECT_TRUE(odometry::isBehindAnyCamera(poses[0].center - forward * 1e-12, poses));
  EXPECT_LT(std::abs(poses[0].rotation.row(2).dot(inPlane - poses[0].center)), 1e-15);
}

// Inputs without a usable geometry fail; none leaves a non-finite number in the output.
TEST(TrackTriangulationTest, DegenerateTracksFailWithoutNonFiniteResults) {
  struct Case {
    const char *label;
    Method method;
    bool stereo;
    std::vector<int> frames;
    TriangulationOutcome expected;
    // Changes the records and observations before the call.
    void (*spoil)(odometry::PoseObservations &, Observations &);
  };
  // Makes every record a copy of the first, so that all rays coincide and there is no baseline to
  // fix a depth. The list lengths stay the same, which keeps the length check from rejecting the
  // input first.
  const auto oneCentre = [](odometry::PoseObservations &poses, Observations &observations) {
    for (size_t i = 1; i < poses.size(); ++i) {
      poses[i] = poses[0];
      observations[i] = observations[0];
    }
  };
  const auto nothing = [](odometry::PoseObservations &, Observations &) {};
  const auto noStereoPoints = [](odometry::PoseObservations &poses, Observations &) {
    for (auto &pose : poses) pose.hasStereoPoint = false;
  };
  const auto infiniteStereoDepth = [](odometry::PoseObservations &poses, Observations &) {
    poses[0].stereoInverseDepth = 0.0;
  };
  const auto inAnchorPlane = [](odometry::PoseObservations &poses, Observations &) {
    // The only stereo point, seen from the second frame, lies in the anchor's image plane.
    const odometry::PoseObservation &anchor = poses[0];
    const odometry::PoseObservation &second = poses[1];
    // The second camera's viewing direction in anchor coordinates, without its z part. Moving
    // along it inside the anchor's image plane changes the depth in the second camera by the
    // squared length per unit, so the two cameras must not look in parallel directions.
    const Eigen::Vector2d toward = (anchor.rotation * second.rotation.row(2).transpose()).head<2>();
    // Solves for a depth of 1 in the second camera: its depth at the anchor centre plus along *
    // |toward|^2 equals 1. The point is thus an ordinary one for the second camera while its
    // anchor depth is zero, where an inverse depth does not exist.
    const double along =
        (1.0 - second.rotation.row(2).dot(anchor.center - second.center)) / toward.squaredNorm();
    const Eigen::Vector3d inPlane(along * toward.x(), along * toward.y(), 0.0);
    const Eigen::Vector3d W = anchor.center + anchor.rotation.transpose() * inPlane;
    const Eigen::Vector3d inSecond = second.rotation * (W - second.center);
    for (auto &pose : poses) pose.hasStereoPoint = false;
    poses[1].hasStereoPoint = true;
    poses[1].stereoPoint = inSecond.head<2>() / inSecond.z();
    poses[1].stereoInverseDepth = 1.0 / inSecond.z();
  };
  const Case cases[] = {
      {"single record", Method::GAUSS_NEWTON, false, {0}, TriangulationOutcome::NOT_CONVERGED,
       nothing},
      {"single record", Method::LINEAR, false, {0}, TriangulationOutcome::ILL_CONDITIONED,
       nothing},
      {"one centre, parallel rays", Method::GAUSS_NEWTON, false, {0, 1, 2},
       TriangulationOutcome::NOT_CONVERGED, oneCentre},
      {"one centre, parallel rays", Method::LINEAR, false, {0, 1, 2},
       TriangulationOutcome::ILL_CONDITIONED, oneCentre},
      {"no stereo points", Method::INDEPENDENT_STEREO, true, {0, 1},
       TriangulationOutcome::ILL_CONDITIONED, noStereoPoints},
      {"stereo point at infinity", Method::INDEPENDENT_STEREO, true, {0, 1},
       TriangulationOutcome::ILL_CONDITIONED, infiniteStereoDepth},
      {"stereo point in the anchor's plane", Method::INDEPENDENT_STEREO, true, {0, 1},
       TriangulationOutcome::ILL_CONDITIONED, inAnchorPlane},
  };
  for (const Case &c : cases) {
    TrackScene scene(c.frames, c.stereo);
    useMethod(c.method, scene.parameters);
    Triangulator triangulator(scene.parameters);
    TrackRun run(scene, c.method, scene.state, scene.observe(scene.point));
    // Has to come after the run is built and before the call: input refers to these same lists, so
    // the triangulation sees the changes.
    c.spoil(run.poses, run.observations);
    TriangulationOutput output;
    PointRecorder recorder;
    odometry::DebugAPI debug{&recorder};
    EXPECT_EQ(triangulator.triangulate(run.input, output, &debug), c.expected)
        << c.label << ", " << name(c.method);
    EXPECT_TRUE(output.point.allFinite()) << c.label;
    // A failed triangulation may leave these lists empty, which also passes; what matters is that
    // no entry present is NaN or infinite.
    for (const auto &D : output.positionDerivatives) EXPECT_TRUE(D.allFinite()) << c.label;
    for (const auto &D : output.orientationDerivatives) EXPECT_TRUE(D.allFinite()) << c.label;
    EXPECT_TRUE(output.timeShiftDerivative.allFinite()) << c.label;
    for (const auto &p : recorder.points) EXPECT_TRUE(p.allFinite()) << c.label;
  }
}

TEST(TrackTriangulationTest, DebugHookSeesTheStartEveryStepAndTheStereoPoints) {
  TrackScene scene({0, 1, 2, 3}, true);
  {
    scene.parameters.odometry.triangulationConvergenceThreshold = 0.0;  // only the floor stops
    scene.parameters.odometry.triangulationGaussNewtonIterations = 2;
    Triangulator triangulator(scene.parameters);
    TrackRun run(scene, Method::GAUSS_NEWTON, scene.state, scene.observe(scene.point, 1e-3));
    PointRecorder recorder;
    odometry::DebugAPI debug{&recorder};
    TriangulationOutput output;
    EXPECT_EQ(triangulator.triangulate(run.input, output, &debug),
              TriangulationOutcome::NOT_CONVERGED);
    EXPECT_EQ(recorder.points.size(), 3u);  // start and two steps
    // A hook without a receiver is inactive.
    odometry::DebugAPI silent;
    EXPECT_NO_THROW(triangulator.triangulate(run.input, output, &silent));
  }
  // The threshold and iteration limit set above still apply to these parameters but have no
  // bearing on the two methods here, which do not iterate.
  for (Method method : {Method::LINEAR, Method::INDEPENDENT_STEREO}) {
    useMethod(method, scene.parameters);
    Triangulator triangulator(scene.parameters);
    TrackRun run(scene, method, scene.state, scene.observe(scene.point));
    PointRecorder recorder;
    odometry::DebugAPI debug{&recorder};
    TriangulationOutput output;
    ASSERT_EQ(triangulator.triangulate(run.input, output, &debug), TriangulationOutcome::OK);
    // The linear result once; each frame's stereo point in world coordinates.
    ASSERT_EQ(recorder.points.size(), method == Method::LINEAR ? 1u : 4u) << name(method);
    for (const Eigen::Vector3f &p : recorder.points) {
      // The hook reports single-precision points. Near the depth of 4 neighbouring floats are
      // about 5e-7 apart, so the tolerance is far looser than for the output point.
      EXPECT_LT((p.cast<double>() - scene.point).norm(), 1e-5) << name(method);
    }
  }
}

TEST(TrackTriangulationTest, SettingsChooseTheMethod) {
  // Stereo tracks go to independent stereo even with linear set; here it has no stereo point.
  TrackScene stereoScene({0, 1, 2}, true);
  stereoScene.parameters.odometry.useLinearTriangulation = true;
  stereoScene.parameters.odometry.useIndependentStereoTriangulation = true;
  Triangulator stereoTriangulator(stereoScene.parameters);
  // Passing LINEAR keeps the constructor from attaching stereo points. Exact observations would
  // give OK with the linear method, so ILL_CONDITIONED shows that independent stereo was chosen.
  TrackRun stereoRun(stereoScene, Method::LINEAR, stereoScene.state,
                     stereoScene.observe(stereoScene.point));
  TriangulationOutput output;
  EXPECT_EQ(stereoTriangulator.triangulate(stereoRun.input, output, nullptr),
            TriangulationOutcome::ILL_CONDITIONED);
  // A mono track with both set is triangulated linearly: one debug report, no iterations.
  TrackScene monoScene({0, 1, 2});
  monoScene.parameters.odometry = stereoScene.parameters.odometry;
  Triangulator monoTriangulator(monoScene.parameters);
  TrackRun monoRun(monoScene, Method::LINEAR, monoScene.state, monoScene.observe(monoScene.point));
  PointRecorder recorder;
  odometry::DebugAPI debug{&recorder};
  EXPECT_EQ(monoTriangulator.triangulate(monoRun.input, output, &debug), TriangulationOutcome::OK);
  // Gauss-Newton would report its start as well as each step, so a single point identifies the
  // linear method.
  EXPECT_EQ(recorder.points.size(), 1u);
}

TEST(TrackTriangulationTest, IndependentStereoOfOneUsableRecordIsThatRecordsPoint) {
  TrackScene scene({0, 2, 3}, true);
  scene.parameters.odometry.useIndependentStereoTriangulation = true;
  Triangulator triangulator(scene.parameters);
  TrackRun run(scene, Method::INDEPENDENT_STEREO, scene.state, scene.observe(scene.point, 1e-3));
  // Frames 0 and 3 lose their stereo points, leaving record 1, which is frame 2 seen by camera 0.
  run.poses[0].hasStereoPoint = false;
  run.poses[2].hasStereoPoint = false;
  const odometry::PoseObservation &usable = run.poses[1];
  // Undoes the (x/z, y/z, 1/z) form: (0.1, 0.2) with inverse depth 0.25 becomes (0.4, 0.8, 4).
  const Eigen::Vector3d inCamera =
      Eigen::Vector3d(usable.stereoPoint.x(), usable.stereoPoint.y(), 1.0) /
      usable.stereoInverseDepth;
  TriangulationOutput output;
  ASSERT_EQ(triangulator.triangulate(run.input, output, nullptr), TriangulationOutcome::OK);
  EXPECT_LT((output.point - (usable.rotation.transpose() * inCamera + usable.center)).norm(),
            1e-9);
  // Records without a stereo point keep zero columns, except the anchor.
  EXPECT_TRUE(output.positionDerivatives[2].isZero(0.0));
  // Records 3 to 5 belong to camera 1, so record 5 is frame 3 again, the same frame as record 2
  // above.
  EXPECT_TRUE(output.orientationDerivatives[5].isZero(0.0));
  EXPECT_FALSE(output.positionDerivatives[0].isZero(0.0));
}

TEST(TrackTriangulationTest, IndependentStereoBehindACameraKeepsTheOldDerivatives) {
  TrackScene scene({0, 1}, true);
  scene.parameters.odometry.useIndependentStereoTriangulation = true;
  Triangulator triangulator(scene.parameters);
  TrackRun run(scene, Method::INDEPENDENT_STEREO, scene.state, scene.observe(scene.point));
  TriangulationOutput output;
  ASSERT_EQ(triangulator.triangulate(run.input, output, nullptr), TriangulationOutcome::OK);
  // A copy, because the same output object is passed to the second call.
  const Eigen::Matrix3d before = output.positionDerivatives[1];
  // A second frame that looks the other way sees the point behind it.
  run.poses[1].rotation = -run.poses[1].rotation;
  // The frame with the negated rotation must not supply a point of its own. The point then comes
  // from frame 0 alone, and the second frame only takes part in the depth check.
  run.poses[1].hasStereoPoint = false;
  EXPECT_EQ(triangulator.triangulate(run.input, output, nullptr),
            TriangulationOutcome::BEHIND_CAMERA);
  ASSERT_EQ(output.positionDerivatives.size(), 4u);
  // Exact equality shows that the failing call did not write the derivatives. After this outcome
  // they still belong to the earlier call and must not be used for the new point.
  EXPECT_EQ(output.positionDerivatives[1], before);
}

TEST(TrackTriangulationTest, RejectsListsThatDoNotFit) {
  TrackScene scene({0, 1, 2});
  Triangulator triangulator(scene.parameters);
  TrackRun run(scene, Method::GAUSS_NEWTON, scene.state, scene.observe(scene.point));
  TriangulationOutput output;
  // Leaves two observations against three poses and three velocities.
  run.observations.pop_back();
  EXPECT_THROW(triangulator.triangulate(run.input, output, nullptr), std::invalid_argument);

  // Too few records for the two-view start.
  odometry::PoseObservations noPoses;
  Observations none;
  // All three lists are empty and so agree in length; the call gets past the length check and
  // fails for lack of records instead.
  TriangulationInput empty;
  empty.observations = &none;
  empty.observationVelocities = &none;
  empty.poses = &noPoses;
  EXPECT_THROW(triangulator.triangulate(empty, output, nullptr), std::out_of_range);
  TrackScene stereoScene({0}, true);
  TrackRun oneRecord(stereoScene, Method::GAUSS_NEWTON, stereoScene.state,
                     stereoScene.observe(stereoScene.point));
  oneRecord.poses.pop_back();
  oneRecord.observations.pop_back();
  // The scene holds two velocities, one per camera. A list of one keeps the lengths equal, so that
  // the call reaches the two-view start instead of failing with invalid_argument. A single record
  // of a mono track does not throw but ends as NOT_CONVERGED.
  Observations velocities(1, Eigen::Vector2d::Zero());
  oneRecord.input.observationVelocities = &velocities;
  EXPECT_THROW(triangulator.triangulate(oneRecord.input, output, nullptr), std::out_of_range);
}

TEST(TrackTriangulationTest, RejectsANegativeTrailLength) {
  Parameters parameters;
  parameters.odometry.cameraTrailLength = -1;
  // The object needs a name: the statement Triangulator(parameters) would declare a new variable
  // called parameters instead of passing the existing one to the constructor.
  EXPECT_THROW(Triangulator triangulator(parameters), std::invalid_argument);
}

}  // namespace
