/*
 * Writes trajectories as CSV text and draws two of them into one picture seen from above. For the
 * picture, a single scale is first fitted to both paths together, and the grid and both paths then
 * go through that same metre-to-pixel mapping, so they stay comparable. Whatever is drawn later
 * covers what is already there.
 */
#include "trajectory_files.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace demo {
namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

// OpenCV colours are blue, green, red.
const cv::Scalar BACKGROUND(255, 255, 255);
const cv::Scalar GRID(230, 230, 230);
const cv::Scalar TEXT(40, 40, 40);
const cv::Scalar TRUTH(150, 150, 150);
const cv::Scalar ESTIMATE(30, 110, 230);

constexpr int WIDTH = 900;
constexpr int HEIGHT = 700;
constexpr int MARGIN = 50;

// Metres of the top view to pixels: one scale for both axes, y up.
struct TopViewScale {
  double minX, minY, pixelsPerMetre;
  // Image rows grow downwards, so y is subtracted from the bottom edge: the point (minX, minY)
  // lands on pixel (50, 650), the lower left corner inside the margins.
  cv::Point toPixel(const quilvane::Vector3d &p) const {
    return cv::Point(static_cast<int>(std::lround(MARGIN + (p.x - minX) * pixelsPerMetre)),
                     static_cast<int>(std::lround(HEIGHT - MARGIN - (p.y - minY) * pixelsPerMetre)));
  }
};

// Finds the box around both paths and the largest scale at which it fits inside the margins. A box
// of 8 m by 3 m gives min(800 / 8, 600 / 3) = 100 pixels per metre; the view is then 8 m by 6 m,
// with the path in the middle of its height. Without any pose the box stays 0 to 1 on both axes.
TopViewScale fit(const Trajectory &a, const Trajectory &b) {
  double minX = 0, maxX = 1, minY = 0, maxY = 1;
  bool first = true;
  for (const Trajectory *trajectory : {&a, &b}) {
    for (const quilvane::Pose &pose : *trajectory) {
      // The first pose replaces the initial box; otherwise a path far from the origin would be
      // drawn small, with the origin kept in view.
      if (first) {
        minX = maxX = pose.position.x;
        minY = maxY = pose.position.y;
        first = false;
      }
      minX = std::min(minX, pose.position.x);
      maxX = std::max(maxX, pose.position.x);
      minY = std::min(minY, pose.position.y);
      maxY = std::max(maxY, pose.position.y);
    }
  }
  // At least one metre each way, so a track that stands still neither divides by zero nor gets
  // magnified without limit.
  const double spanX = std::max(maxX - minX, 1.0), spanY = std::max(maxY - minY, 1.0);
  const double scale =
      std::min((WIDTH - 2.0 * MARGIN) / spanX, (HEIGHT - 2.0 * MARGIN) / spanY);
  // Centred in the picture.
  const double centreX = 0.5 * (minX + maxX), centreY = 0.5 * (minY + maxY);
  const double halfWidth = 0.5 * (WIDTH - 2.0 * MARGIN) / scale;
  const double halfHeight = 0.5 * (HEIGHT - 2.0 * MARGIN) / scale;
  return {centreX - halfWidth, centreY - halfHeight, scale};
}

void drawGrid(cv::Mat &picture, const TopViewScale &scale) {
  const double metresAcross = (WIDTH - 2.0 * MARGIN) / scale.pixelsPerMetre;
  const double metresUp = (HEIGHT - 2.0 * MARGIN) / scale.pixelsPerMetre;
  // Lines fall on whole metres of the world, not on the view's edge: with minX at 1.3 the first
  // one is x = 2.
  for (double x = std::ceil(scale.minX); x <= scale.minX + metresAcross; x += 1.0) {
    const int column = scale.toPixel({x, 0, 0}).x;
    cv::line(picture, {column, MARGIN}, {column, HEIGHT - MARGIN}, GRID, 1);
  }
  for (double y = std::ceil(scale.minY); y <= scale.minY + metresUp; y += 1.0) {
    const int row = scale.toPixel({0, y, 0}).y;
    cv::line(picture, {MARGIN, row}, {WIDTH - MARGIN, row}, GRID, 1);
  }
}

void drawPath(cv::Mat &picture, const TopViewScale &scale, const Trajectory &trajectory,
              const cv::Scalar &colour, int thickness) {
  // The start circle below needs a first point.
  if (trajectory.empty()) return;
  std::vector<cv::Point> points;
  for (const quilvane::Pose &pose : trajectory) points.push_back(scale.toPixel(pose.position));
  cv::polylines(picture, points, false, colour, thickness, cv::LINE_AA);
  cv::circle(picture, points.front(), 6, colour, 2, cv::LINE_AA);  // the start
}

void writeText(cv::Mat &picture, const std::string &text, cv::Point at, const cv::Scalar &colour) {
  cv::putText(picture, text, at, cv::FONT_HERSHEY_SIMPLEX, 0.55, colour, 1, cv::LINE_AA);
}

}  // namespace

void writeTrajectoryCsv(const std::string &path, const Trajectory &trajectory) {
  // The file is closed on each way out, also when the throw below leaves early. A null pointer
  // from fopen is not passed to fclose.
  File file(std::fopen(path.c_str(), "w"), &std::fclose);
  if (!file) throw std::runtime_error("cannot write " + path);
  std::fputs("time,x,y,z,qx,qy,qz,qw\n", file.get());
  for (const quilvane::Pose &pose : trajectory) {
    const quilvane::Vector3d &p = pose.position;
    const quilvane::Quaternion &q = pose.orientation;
    std::fprintf(file.get(), "%.4f,%.5f,%.5f,%.5f,%.7f,%.7f,%.7f,%.7f\n", pose.time, p.x, p.y, p.z,
                 q.x, q.y, q.z, q.w);
  }
  // The stream's error flag stays set once a write has failed, so one check after the loop covers
  // the rows written to the file so far.
  if (std::ferror(file.get())) throw std::runtime_error("cannot write " + path);
}

void drawTopView(const std::string &path, const Trajectory &estimated, const Trajectory &truth) {
  cv::Mat picture(HEIGHT, WIDTH, CV_8UC3, BACKGROUND);
  const TopViewScale scale = fit(estimated, truth);
  drawGrid(picture, scale);
  // The truth goes first and wider, so that a grey edge still shows where the estimate lies on top
  // of it.
  drawPath(picture, scale, truth, TRUTH, 3);
  drawPath(picture, scale, estimated, ESTIMATE, 2);
  writeText(picture, "top view, grid 1 m, circles mark the start", {MARGIN, 30}, TEXT);
  cv::line(picture, {WIDTH - 300, 22}, {WIDTH - 270, 22}, TRUTH, 3, cv::LINE_AA);
  writeText(picture, "truth", {WIDTH - 262, 28}, TEXT);
  cv::line(picture, {WIDTH - 200, 22}, {WIDTH - 170, 22}, ESTIMATE, 2, cv::LINE_AA);
  writeText(picture, "estimate", {WIDTH - 162, 28}, TEXT);
  if (!cv::imwrite(path, picture)) throw std::runtime_error("cannot write " + path);
}

}  // namespace demo
