/*
 * Checks a filter that smooths jumps in a reported position. Each call passes a target and a
 * displacement; the filter moves its last reported position by the displacement, then closes the
 * remaining gap to the target by at most alpha times the displacement's length. On the first call,
 * when the gap exceeds the maximum deviation, or when a value is not finite, it reports the target
 * unchanged. The last reported position is kept between calls, so the tests prime the filter with
 * a first call and depend on the order of the calls after it.
 */
#include <limits>

#include <gtest/gtest.h>

#include "commandline/parameters.hpp"
#include "odometry/filter/jump_filter.hpp"

namespace {

using odometry::JumpFilter;

Parameters jumpParameters(double alpha, double maxDeviation) {
  Parameters parameters;
  parameters.odometry.jumpFilterAlpha = alpha;
  parameters.odometry.jumpFilterMaxDeviation = maxDeviation;
  return parameters;
}

TEST(JumpFilter, FirstCallReportsTheTarget) {
  const Parameters parameters = jumpParameters(0.1, 0.5);
  JumpFilter filter(parameters);
  EXPECT_EQ(filter.filter(Eigen::Vector3d(1, 2, 3), Eigen::Vector3d(5, 5, 5)),
            Eigen::Vector3d(1, 2, 3));
}

TEST(JumpFilter, MovesTowardsTheTargetByAFractionOfTheDistanceTravelled) {
  struct Case {
    const char *name;
    double alpha, maxDeviation;
    Eigen::Vector3d displacement, target, expected;
  };
  const Eigen::Vector3d east(1, 0, 0);
  // In the sideways case the displacement (0, 2, 0) predicts (0, 2, 0) from the origin; the gap is
  // 0.3 and the step 0.1 * 2 = 0.2, so z ends at 0.2.
  const Case cases[] = {
      {"gap 0.2 above the step 0.1", 0.1, 0.5, east, {1.2, 0, 0}, {1.1, 0, 0}},
      {"gap 0.05 below the step", 0.1, 0.5, east, {1.05, 0, 0}, {1.05, 0, 0}},
      {"gap 0.6 too large to smooth", 0.1, 0.5, east, {1.6, 0, 0}, {1.6, 0, 0}},
      {"gap of exactly the maximum is smoothed", 0.1, 0.5, east, {1.5, 0, 0}, {1.1, 0, 0}},
      {"gap of exactly the step reaches the target", 0.5, 1.0, east, {1.5, 0, 0}, {1.5, 0, 0}},
      {"no motion, no step", 0.1, 0.5, {0, 0, 0}, {0.3, 0, 0}, {0, 0, 0}},
      {"negligible gap", 0.0, 0.5, east, {1 + 5e-11, 0, 0}, {1 + 5e-11, 0, 0}},
      {"sideways gap", 0.1, 0.5, {0, 2, 0}, {0, 2, 0.3}, {0, 2, 0.2}},
  };
  for (const Case &c : cases) {
    const Parameters parameters = jumpParameters(c.alpha, c.maxDeviation);
    JumpFilter filter(parameters);
    // Sets the reported position to the origin; without this call the next one would be a first
    // call and just return the target.
    filter.filter(Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero());
    const Eigen::Vector3d reported = filter.filter(c.target, c.displacement);
    EXPECT_LT((reported - c.expected).norm(), 1e-12) << c.name << ": " << reported.transpose();
  }
}

TEST(JumpFilter, WorkedSequence) {
  const Parameters parameters = jumpParameters(0.1, 0.5);
  JumpFilter filter(parameters);
  const Eigen::Vector3d east(1, 0, 0);
  EXPECT_EQ(filter.filter(Eigen::Vector3d::Zero(), east), Eigen::Vector3d::Zero());
  // The correction of 0.2 is spread over the next two metres of travel.
  EXPECT_TRUE(filter.filter({1.2, 0, 0}, east).isApprox(Eigen::Vector3d(1.1, 0, 0), 1e-12));
  // The prediction 1.1 + 1 = 2.1 leaves a gap of 0.1, which one step of 0.1 closes.
  EXPECT_TRUE(filter.filter({2.2, 0, 0}, east).isApprox(Eigen::Vector3d(2.2, 0, 0), 1e-12));
  // Standing still, the reported position stays.
  EXPECT_TRUE(filter.filter({2.4, 0, 0}, {0, 0, 0}).isApprox(Eigen::Vector3d(2.2, 0, 0), 1e-12));
}

TEST(JumpFilter, NonFinitePositionIsNotKept) {
  const Parameters parameters = jumpParameters(0.1, 0.5);
  JumpFilter filter(parameters);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Eigen::Vector3d east(1, 0, 0);
  filter.filter(Eigen::Vector3d::Zero(), east);
  EXPECT_TRUE(filter.filter({nan, 0, 0}, east).hasNaN());
  // The next finite position is reported as it is, and smoothing resumes from it.
  EXPECT_EQ(filter.filter({1.0, 0, 0}, east), Eigen::Vector3d(1.0, 0, 0));
  EXPECT_TRUE(filter.filter({2.2, 0, 0}, east).isApprox(Eigen::Vector3d(2.1, 0, 0), 1e-12));
  EXPECT_EQ(filter.filter({3.0, 0, 0}, {nan, 0, 0}), Eigen::Vector3d(3.0, 0, 0));
}

}  // namespace
