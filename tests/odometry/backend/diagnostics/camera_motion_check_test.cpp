#include "odometry/backend/diagnostics/camera_motion_check.hpp"

#include <cmath>
#include <memory>
#include <random>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "commandline/parameters.hpp"
#include "odometry/filter/ekf.hpp"
#include "odometry/filter/ekf_state_index.hpp"
#include "odometry/filter/state_layout.hpp"
#include "util/geometry.hpp"

namespace {

using odometry::CameraMotionCheck;
using Verdict = CameraMotionCheck::Verdict;

constexpr double DEGREE = M_PI / 180.0;

// Two frames 0.4 s apart of a camera (the IMU itself: the calibration's imuToCamera is the
// identity) that moves by `translation` and turns by `turn` between them, looking at points 2 to
// 10 m ahead; the filter's pose trail holds the older frame. The filter's current pose is the
// older one moved by `filterTranslation` (world coordinates) and turned by the true turn.
class TwoFrames {
 public:
  // Scenes differ by `sceneSeed`: its points and the noise of their tracks.
  explicit TwoFrames(unsigned sceneSeed = 5) : noiseSeed(sceneSeed == 5 ? 3 : sceneSeed + 100) {
    parameters.odometry.cameraTrailLength = 4;
    parameters.tracker.useStereo = false;
    parameters.odometry.imuToCameraMatrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    parameters.finalizeCameraParameters();
    filter = odometry::EKF::build(parameters);
    std::mt19937 rng(sceneSeed);
    std::uniform_real_distribution<double> lateral(-1.0, 1.0), depth(2.0, 10.0);
    for (int i = 0; i < 120; ++i) {
      const double z = depth(rng);
      const double x = lateral(rng);
      const double y = lateral(rng);
      points.emplace_back(x * z, y * 0.6 * z, z);
    }
  }

  // Track ids below `movingCount` belong to points that move by `objectMotion` between the
  // frames, as a subject crossing the view.
  void place(const Eigen::Vector3d &translation, const Eigen::Vector3d &filterTranslation,
             int movingCount = 0, const Eigen::Vector3d &objectMotion = Eigen::Vector3d::Zero()) {
    const Eigen::Matrix3d older = Eigen::Matrix3d::Identity();
    const Eigen::Matrix3d current =
        Eigen::AngleAxisd(5.0 * DEGREE, Eigen::Vector3d(0.2, 1.0, 0.1).normalized())
            .toRotationMatrix();
    const Eigen::Matrix3d filterCurrent =
        Eigen::AngleAxisd(turnErrorDegrees * DEGREE, Eigen::Vector3d::UnitY()) * current;
    std::mt19937 rng(noiseSeed);
    std::normal_distribution<double> noise(0.0, pixelNoise / FOCAL_PIXELS);
    Eigen::VectorXd x = filter->getState();
    // World-to-IMU orientations, (w, x, y, z).
    const auto quaternion = [](const Eigen::Matrix3d &worldToImu) {
      const Eigen::Quaterniond q(worldToImu);
      return Eigen::Vector4d(q.w(), q.x(), q.y(), q.z());
    };
    x.segment<3>(odometry::state::POSITION) = filterTranslation;
    x.segment<4>(odometry::state::ORIENTATION) = quaternion(filterCurrent);
    x.segment<3>(odometry::state::trailPose(0)) = Eigen::Vector3d::Zero();
    x.segment<4>(odometry::state::trailOrientation(0)) = quaternion(older);
    filter->setState(x);

    index = std::make_unique<odometry::EkfStateIndex>(parameters);
    index->frames.resize(2);
    for (std::size_t i = 0; i < static_cast<std::size_t>(trackCount); ++i) {
      const int id = static_cast<int>(i) + 1;
      const Eigen::Vector3d before = older * points[i];
      const Eigen::Vector3d moved =
          points[i] + (static_cast<int>(i) < movingCount ? objectMotion : Eigen::Vector3d::Zero());
      const Eigen::Vector3d after = current * (moved - translation);
      index->frames[1].observations[id].normalized0 = before.head<2>() / before.z();
      // Drawn one at a time: the order of a call's arguments differs between compilers.
      const double noiseX = noise(rng);
      const double noiseY = noise(rng);
      index->frames[0].observations[id].normalized0 =
          after.head<2>() / after.z() + Eigen::Vector2d(noiseX, noiseY);
    }
  }

  // The verdict after five frames of the same two views.
  Verdict judge(CameraMotionCheck &check) {
    Verdict verdict = Verdict::NOT_JUDGED;
    for (int i = 0; i < 5; ++i) {
      const double t = 1.0 + 0.1 * i;
      index->frames[0].t = t;
      index->frames[1].t = t - 0.4;
      verdict = check.judge(t, *filter, *index);
    }
    return verdict;
  }

  // Of the next place(): the points tracked (the first of the 120), the filter's error of the
  // turn between the frames, and the noise of each track's newer position, in pixels of a camera
  // of FOCAL_PIXELS.
  static constexpr double FOCAL_PIXELS = 400.0;
  int trackCount = 120;
  double turnErrorDegrees = 0.0;
  double pixelNoise = 0.0;

  const unsigned noiseSeed;
  Parameters parameters;
  std::unique_ptr<odometry::EKF> filter;
  std::unique_ptr<odometry::EkfStateIndex> index;
  std::vector<Eigen::Vector3d> points;
};

// The direction of the tracks' translation against the filter's, whatever its length: the
// filter's motion scaled agrees, turned or reversed disagrees by its angle; too little parallax
// gives no verdict (the other guards below).
TEST(CameraMotionCheck, ComparesTheDirectionOfTheCameraWithTheFilters) {
  const Eigen::Vector3d way(0.3, 0.05, 0.2);
  const Eigen::Vector3d across = way.cross(Eigen::Vector3d::UnitY()).normalized() * way.norm();
  struct Case {
    const char *what;
    Eigen::Vector3d translation;
    Eigen::Vector3d filterTranslation;
    Verdict verdict;
    double angle;  // degrees, of a judged case
  };
  const Case cases[] = {
      {"the same way", way, way, Verdict::AGREES, 0.0},
      {"the same way, ten times as far", way, 10.0 * way, Verdict::AGREES, 0.0},
      {"15 degrees off", way,
       Eigen::AngleAxisd(15.0 * DEGREE, way.cross(across).normalized()) * way, Verdict::AGREES,
       15.0},
      {"40 degrees off", way,
       Eigen::AngleAxisd(40.0 * DEGREE, way.cross(across).normalized()) * way, Verdict::DISAGREES,
       40.0},
      {"across", way, across, Verdict::DISAGREES, 90.0},
      {"backwards", way, -way, Verdict::DISAGREES, 180.0},
      {"too little parallax", 0.002 * way.normalized(), across, Verdict::NOT_JUDGED, 0.0},
  };
  TwoFrames frames;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The filter's translation in world coordinates: the older camera's axes are the world's.
    frames.place(c.translation, c.filterTranslation);
    CameraMotionCheck check(frames.parameters);
    EXPECT_EQ(frames.judge(check), c.verdict);
    if (c.verdict != Verdict::NOT_JUDGED) {
      EXPECT_NEAR(check.medianAngle(), c.angle, 2.0);
    }
  }
}

// The verdict is the median of the last five judged frames within a second.
TEST(CameraMotionCheck, NeedsFiveJudgedFramesWithinASecond) {
  TwoFrames frames;
  frames.place(Eigen::Vector3d(0.3, 0.0, 0.2), Eigen::Vector3d(-0.3, 0.0, -0.2));
  CameraMotionCheck check(frames.parameters);
  for (int i = 0; i < 4; ++i) {
    const double t = 1.0 + 0.3 * i;
    frames.index->frames[0].t = t;
    frames.index->frames[1].t = t - 0.4;
    EXPECT_EQ(check.judge(t, *frames.filter, *frames.index), Verdict::NOT_JUDGED) << i;
  }
  // The first of them has left the second.
  frames.index->frames[0].t = 2.2;
  frames.index->frames[1].t = 1.8;
  EXPECT_EQ(check.judge(2.2, *frames.filter, *frames.index), Verdict::NOT_JUDGED);
  frames.index->frames[0].t = 2.3;
  frames.index->frames[1].t = 1.9;
  EXPECT_EQ(check.judge(2.3, *frames.filter, *frames.index), Verdict::DISAGREES);
}

// A subject that fills most of the view and moves across it shows another direction than the
// filter's, but the points behind it move as the filter says: no disagreement. Without those
// points there is one.
TEST(CameraMotionCheck, ASubjectMovingAcrossTheViewIsNoDisagreement) {
  const Eigen::Vector3d way(0.3, 0.0, 0.2);
  const Eigen::Vector3d subject(-0.8, 0.1, 0.0);
  TwoFrames frames;
  frames.place(way, way, 85, subject);  // 35 of 120 points behind the subject
  CameraMotionCheck withBackground(frames.parameters);
  EXPECT_EQ(frames.judge(withBackground), Verdict::AGREES);
  frames.place(way, way, 120, subject);
  CameraMotionCheck subjectOnly(frames.parameters);
  EXPECT_EQ(frames.judge(subjectOnly), Verdict::DISAGREES);
}

// The tracks' way, seen frame after frame: a subject that comes to carry all the tracks makes it
// leap off the filter's at once, while the filter keeps to its way; the frames that follow are
// judged as the tracks before it showed, until the tracks' way leaps back (the subject has gone)
// and the tracks show the camera's way again. An estimate that leaps off its way (a knock), or
// drifts off it, while the tracks keep to theirs disagrees.
TEST(CameraMotionCheck, ALeapOfTheTracksWayOffTheFiltersIsASubjects) {
  const Eigen::Vector3d way(0.05, 0.0, 0.3);
  const Eigen::Vector3d board(-1.5, 0.0, 0.0);
  const Eigen::Vector3d knocked = Eigen::AngleAxisd(90.0 * DEGREE, Eigen::Vector3d::UnitY()) * way;
  const auto drifted = [&](double degrees) {
    return Eigen::Vector3d(Eigen::AngleAxisd(degrees * DEGREE, Eigen::Vector3d::UnitY()) * way);
  };
  // One frame of the sequence: the camera's and the filter's translation, the points that move
  // with the board, and the verdict after it.
  struct Frame {
    Eigen::Vector3d filterTranslation;
    int onBoard;
    Verdict verdict;
    bool subject;
  };
  struct Case {
    const char *what;
    std::vector<Frame> frames;
  };
  const Frame agreeing{way, 0, Verdict::AGREES, false};
  const Case cases[] = {
      {"a board comes and goes",
       {agreeing, agreeing, agreeing, agreeing, agreeing, {way, 120, Verdict::AGREES, true},
        {way, 120, Verdict::AGREES, true}, {way, 120, Verdict::AGREES, true}, agreeing}},
      {"the filter drifts off its way",
       {agreeing, agreeing, agreeing, agreeing, agreeing, {drifted(8), 0, Verdict::AGREES, false},
        {drifted(16), 0, Verdict::AGREES, false}, {drifted(24), 0, Verdict::AGREES, false},
        {drifted(32), 0, Verdict::AGREES, false}, {drifted(40), 0, Verdict::DISAGREES, false}}},
      {"the filter leaps off its way",
       {agreeing, agreeing, agreeing, agreeing, agreeing, {knocked, 0, Verdict::AGREES, false},
        {knocked, 0, Verdict::AGREES, false}, {knocked, 0, Verdict::DISAGREES, false}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TwoFrames frames;
    frames.pixelNoise = 0.5;
    CameraMotionCheck check(frames.parameters);
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      SCOPED_TRACE(i);
      const Frame &f = c.frames[i];
      frames.place(way, f.filterTranslation, f.onBoard, board);
      const double t = 1.0 + 0.1 * static_cast<double>(i);
      frames.index->frames[0].t = t;
      frames.index->frames[1].t = t - 0.4;
      const Verdict verdict = check.judge(t, *frames.filter, *frames.index);
      if (i >= 4) {
        EXPECT_EQ(verdict, f.verdict);
      }
      EXPECT_EQ(check.lastFrame().subject, f.subject);
    }
  }
}

// A board carried across the view while the camera walks forward carries most of the tracks,
// which show the camera moving sideways, far off the filter's way. The points beside it fit the
// filter's way and lie far off the board's: judged on them, however few, the frame agrees and
// shows the subject. Without them, or with fewer than a tracker's mistakes may make, it
// disagrees.
TEST(CameraMotionCheck, AFewPointsBesideASubjectThatFillsTheViewAreJudgedOn) {
  const Eigen::Vector3d way(0.05, 0.0, 0.3);
  const Eigen::Vector3d board(-0.6, 0.0, 0.0);
  struct Case {
    int beside;  // of the 120 points, those that do not move with the board
    Verdict verdict;
  };
  const Case cases[] = {
      {30, Verdict::AGREES},
      {15, Verdict::AGREES},
      {5, Verdict::DISAGREES},
      {0, Verdict::DISAGREES},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.beside);
    TwoFrames frames;
    frames.pixelNoise = 0.5;
    frames.place(way, way, 120 - c.beside, board);
    CameraMotionCheck check(frames.parameters);
    EXPECT_EQ(frames.judge(check), c.verdict);
    const bool shown = c.verdict == Verdict::AGREES;
    EXPECT_EQ(check.lastFrame().subject, shown);
  }
}

}  // namespace

namespace {

// Each guard keeps the check silent where the tracks cannot show the filter's direction, and
// without it the fault would read as a disagreement: 14 shared tracks, a turn error of a degree
// that mimics the parallax of a short step forward (55.6 degrees off without the conditioning
// guard), and a filter that holds the camera nearly still. The rows beside them are judged.
TEST(CameraMotionCheck, GuardsAgainstTracksThatDoNotShowTheDirection) {
  const Eigen::Vector3d way(0.3, 0.05, 0.2);
  const Eigen::Vector3d across = way.cross(Eigen::Vector3d::UnitY()).normalized() * way.norm();
  struct Case {
    const char *what;
    int tracks;
    Eigen::Vector3d translation;
    Eigen::Vector3d filterTranslation;
    double turnErrorDegrees;
    Verdict verdict;
  };
  const Case cases[] = {
      {"too few tracks", 14, way, across, 0.0, Verdict::NOT_JUDGED},
      {"just enough tracks", 15, way, across, 0.0, Verdict::DISAGREES},
      {"a turn error that mimics parallax", 120, Eigen::Vector3d(0.0, 0.0, 0.05),
       Eigen::Vector3d(0.0, 0.0, 0.05), 1.0, Verdict::NOT_JUDGED},
      {"40 cm forward, the same turn error", 120, Eigen::Vector3d(0.0, 0.0, 0.4),
       Eigen::Vector3d(0.0, 0.0, 0.4), 1.0, Verdict::AGREES},
      {"a filter that holds the camera", 120, way, 0.005 * across.normalized(), 0.0,
       Verdict::NOT_JUDGED},
      {"a filter that moves it 1 cm", 120, way, 0.0101 * across.normalized(), 0.0,
       Verdict::DISAGREES},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TwoFrames frames;
    frames.trackCount = c.tracks;
    frames.turnErrorDegrees = c.turnErrorDegrees;
    frames.place(c.translation, c.filterTranslation);
    CameraMotionCheck check(frames.parameters);
    EXPECT_EQ(frames.judge(check), c.verdict);
  }
}

// Tracks with 0.5 to 1 pixel of noise. Many tracks of a step of 30 cm pin the direction within
// the fixed line of 20 degrees. 30 tracks of a 12 cm step at 1 px do not pin it down: no verdict.
// 15 tracks of that step scatter it by some degrees at 1 px, and the check allows for that: a
// filter 30 degrees off is not called a run-away there, one turned back is.
TEST(CameraMotionCheck, AllowsForTheScatterOfFewShortNoisyTracks) {
  const Eigen::Vector3d way = Eigen::Vector3d(0.3, 0.05, 0.2).normalized();
  const Eigen::Vector3d axis = way.cross(Eigen::Vector3d::UnitY()).normalized();
  const Eigen::Vector3d off30 = Eigen::AngleAxisd(30.0 * DEGREE, axis) * way;
  struct Case {
    const char *what;
    int tracks;
    double step;  // m
    double pixelNoise;
    Eigen::Vector3d filterWay;
    Verdict verdict;
    unsigned scene;
  };
  // Few noisy tracks are judged only where their points spread well enough: scene 53's do.
  const Case cases[] = {
      {"120 tracks of 30 cm, 0.5 px, the same way", 120, 0.3, 0.5, way, Verdict::AGREES, 5},
      {"120 tracks of 30 cm, 1 px, the same way", 120, 0.3, 1.0, way, Verdict::AGREES, 5},
      {"120 tracks of 30 cm, 1 px, 30 degrees off", 120, 0.3, 1.0, off30, Verdict::DISAGREES, 5},
      {"30 tracks of 12 cm, 1 px", 30, 0.12, 1.0, off30, Verdict::NOT_JUDGED, 5},
      {"15 tracks of 12 cm, 0.5 px, 30 degrees off", 15, 0.12, 0.5, off30, Verdict::DISAGREES, 5},
      {"15 tracks of 15 cm, 1 px, the same way", 15, 0.15, 1.0, way, Verdict::AGREES, 53},
      {"15 tracks of 15 cm, 1 px, 30 degrees off", 15, 0.15, 1.0, off30, Verdict::AGREES, 53},
      {"15 tracks of 15 cm, 1 px, backwards", 15, 0.15, 1.0, -way, Verdict::DISAGREES, 53},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TwoFrames frames(c.scene);
    frames.trackCount = c.tracks;
    frames.pixelNoise = c.pixelNoise;
    frames.place(c.step * way, c.step * c.filterWay);
    CameraMotionCheck check(frames.parameters);
    EXPECT_EQ(frames.judge(check), c.verdict);
    if (c.verdict == Verdict::AGREES && c.filterWay == off30) {
      EXPECT_GT(check.medianAngle(), 20.0) << "beyond the fixed line";
      EXPECT_GT(check.medianAllowedAngle(), check.medianAngle());
    }
  }
}

}  // namespace
