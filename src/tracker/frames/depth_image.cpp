/*
 * Checks and copies depth images, and turns depth pixels into scene points, distances, point
 * clouds and pixels of a second camera. DepthImageCopies creates its pool at the first copy, and
 * from then on that image's size and type bind the later ones. The DepthFrame methods that
 * measure, collect or project points all go through pointAt, so they agree on which pixels have
 * depth. virtualSecondCameraFlow presents the projection as an optical flow for images that
 * implement VirtualStereoFirstImage.
 */
#include "tracker/frames/depth_image.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "image-arrays/cpu/image.hpp"
#include "tracker/camera/camera.hpp"

namespace tracker {
namespace {

using DataType = accelerated::ImageTypeSpec::DataType;

// The depth format as the frame inputs name it (GRAY: 8 bits, GRAY16: 16 bits), and the size.
std::string describe(int width, int height, int channels, DataType dataType) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (channels == 1 && dataType == DataType::UINT8) return "GRAY, " + size;
  if (channels == 1 && dataType == DataType::UINT16) return "GRAY16, " + size;
  return size + " with " + std::to_string(channels) + " channel(s) of type " +
         std::to_string(int(dataType));
}

std::string describe(const accelerated::Image &image) {
  return describe(image.width, image.height, image.channels, image.dataType);
}

}  // namespace

void requireDepthScale(double depthScale) {
  // Positive infinity would pass the sign test alone, hence the separate finite test.
  if (!(std::isfinite(depthScale) && depthScale > 0))
    throw std::invalid_argument("depth scale must be finite and positive, got " +
                                std::to_string(depthScale));
}

DepthImageCopies::DepthImageCopies(accelerated::Image::Factory &imageFactory)
    : imageFactory(imageFactory) {}

DepthImageCopies::~DepthImageCopies() = default;

void DepthImageCopies::check(const accelerated::Image &depth, int expectedWidth,
                             int expectedHeight) const {
  if (depth.storageType != accelerated::ImageTypeSpec::StorageType::CPU)
    throw std::invalid_argument("depth image must be in host memory");
  if (depth.channels != 1 ||
      (depth.dataType != DataType::UINT8 && depth.dataType != DataType::UINT16))
    throw std::invalid_argument("depth image must have one UINT8 or UINT16 channel, got " +
                                describe(depth));
  // A negative expected width, the default, turns this test off, and the expected height is then
  // not looked at.
  if (expectedWidth >= 0 && (depth.width != expectedWidth || depth.height != expectedHeight))
    throw std::invalid_argument("depth image is " + describe(depth) + ", expected the frame size " +
                                std::to_string(expectedWidth) + "x" +
                                std::to_string(expectedHeight));
  // The pool doubles as the sign that a first image was copied. check records nothing itself, so
  // before the first copy it accepts images of differing sizes.
  if (pool && (depth.width != firstWidth || depth.height != firstHeight ||
               depth.dataType != firstType))
    throw std::invalid_argument("depth image in " + describe(depth) +
                                " differs from the first depth image (" +
                                describe(firstWidth, firstHeight, 1, firstType) +
                                "): give every depth image the first one's format and size");
}

std::shared_ptr<accelerated::Image> DepthImageCopies::copy(const accelerated::Image &depth,
                                                           int expectedWidth, int expectedHeight) {
  // Must come before the pool is created: a refused image would otherwise fix the size and type
  // for all later ones.
  check(depth, expectedWidth, expectedHeight);
  if (!pool) {
    const int width = depth.width, height = depth.height;
    const DataType dataType = depth.dataType;
    // The pool keeps the lambda after this call has returned, so it captures the factory's address
    // and the shape by value, not references to these locals.
    accelerated::Image::Factory *factory = &imageFactory;
    pool = std::make_unique<util::ObjectPool<accelerated::Image>>(
        util::POOL_GROW_BY, util::POOL_MAX_SIZE,
        [factory, width, height, dataType] { return factory->create(width, height, 1, dataType); });
    firstWidth = width;
    firstHeight = height;
    firstType = dataType;
  }
  std::shared_ptr<accelerated::Image> target =
      pool->acquireOrMakeUnpooled("depth image copies", util::HELD_BY_FRAME_RECORDS);
  // The target has the first image's shape, which check has matched with this image's.
  accelerated::cpu::Image::castFrom(depth).copyTo(*target);
  return target;
}

bool DepthFrame::pointAt(float x, float y, Eigen::Vector3d &point) const {
  // Truncation toward zero: (-1, 0) reads column 0. NaN fails the test.
  if (!(x > -1.0f && x < float(depth.width) && y > -1.0f && y < float(depth.height))) return false;
  // The depth comes from the truncated pixel but the ray below from the exact one: (10.7, 4.2)
  // reads the depth at (10, 4).
  const float stored = accelerated::cpu::Image::castFrom(depth).get<float>(int(x), int(y), 0);
  if (!(stored > 0.0f)) return false;
  const float z = float(double(stored) * depthScale);
  Eigen::Vector3d ray;
  if (!camera.pixelToRay(Eigen::Vector2d(x, y), ray) || !(ray.z() > 0)) return false;
  // The stored depth is z, not the length of the ray, so the ray is scaled by z / ray.z and need
  // not have unit length. With z = 2 and ray (0.6, 0, 0.8) the factor is 2.5 and the point (1.5,
  // 0, 2).
  point = ray * (double(z) / ray.z());
  return true;
}

// Straight-line distance, which exceeds z away from the optical axis: the point (1.5, 0, 2) gives
// 2.5.
float DepthFrame::distanceAt(const cv::Point2f &pixel) const {
  Eigen::Vector3d point;
  if (!pointAt(pixel.x, pixel.y, point)) return -1.0f;
  return std::sqrt(float(point.squaredNorm()));
}

void DepthFrame::pointCloud(unsigned stride, float minDistance, PointCloud &points) const {
  points.clear();
  // A stride of 0 becomes 1, as the loops would not advance otherwise. One beyond the longer side
  // is cut to that side, which still visits just pixel (0, 0) and keeps the conversion to int in
  // range.
  const int step =
      int(std::max(1u, std::min(stride, unsigned(std::max(depth.width, depth.height)))));
  const float minDistanceSquared = minDistance * minDistance;
  for (int y = 0; y < depth.height; y += step) {
    for (int x = 0; x < depth.width; x += step) {
      Eigen::Vector3d point;
      if (!pointAt(float(x), float(y), point)) continue;
      // A point exactly at the minimum distance is dropped: for 0.5, the test 0.25 > 0.25 fails.
      if (!(float(point.squaredNorm()) > minDistanceSquared)) continue;
      points.push_back(point.cast<float>());
    }
  }
}

void DepthFrame::projectToSecondCamera(const Eigen::Matrix4d &firstToSecondCamera,
                                       const std::vector<cv::Point2f> &from,
                                       std::vector<cv::Point2f> &to,
                                       std::vector<Feature::Status> &status) const {
  // `from` and `to` must be different vectors, since clearing `to` would empty the input.
  to.clear();
  status.clear();
  for (const cv::Point2f &input : from) {
    // Starts out as a failure at the input position. Each input pushes exactly one position and
    // one status, so the three vectors stay parallel.
    cv::Point2f output = input;
    Feature::Status result = Feature::Status::FLOW_FAILED;
    Eigen::Vector3d point;
    if (pointAt(input.x, input.y, point) && float(point.squaredNorm()) > 0.0f) {
      const Eigen::Vector4d moved =
          firstToSecondCamera * Eigen::Vector4d(point.x(), point.y(), point.z(), 1.0);
      Eigen::Vector2d pixel;
      // The division by w turns the homogeneous result back into a 3D point; for a rigid transform
      // w is 1 and changes nothing.
      if (camera.rayToPixel(moved.head<3>() / moved.w(), pixel)) {
        output = cv::Point2f(float(pixel.x()), float(pixel.y()));
        result = Feature::Status::OK;
      }
    }
    to.push_back(output);
    status.push_back(result);
  }
}

void virtualSecondCameraFlow(TrackerImage &previous, const std::vector<cv::Point2f> &from,
                             std::vector<cv::Point2f> &to, std::vector<Feature::Status> &status) {
  // A cast across to an interface that TrackerImage does not itself provide: it gives null when
  // the image's class does not also derive from it.
  const auto *first = dynamic_cast<const VirtualStereoFirstImage *>(&previous);
  if (!first)
    throw std::invalid_argument(
        "optical flow: the virtual second camera flows only from the first image of its frame");
  first->projectToSecondCamera(from, to, status);
}

}  // namespace tracker
