/*
 * Reports one frame's debug cloud from one of two sources, which travel in opposite directions.
 * Feature points start in world coordinates and are brought into the camera through the filter's
 * current pose; stereo points start in the camera and are carried out to the world for the
 * caller's list. Both then take their colours by projection into one picture, and the receiver
 * gets two lists in which entry j of each belongs to the same point.
 */
#include "odometry/backend/debug_point_cloud.hpp"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <opencv2/core/mat.hpp>

#include "image-arrays/opencv_adapter.hpp"
#include "odometry/backend/sample_sync.hpp"
#include "odometry/filter/ekf.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/types/image.hpp"
#include "util/geometry.hpp"
#include "util/logging.hpp"
#include "views/records/frame_visualization_data.hpp"

namespace odometry {
namespace {

constexpr float BYTE_TO_UNIT = 1.0f / 255.0f;

// The picture colour at the projection of a camera point: red, green, blue in 0 .. 1 from a
// grey or blue-green-red(-alpha) picture; black when the point does not project into it.
Eigen::Vector3f colorAt(const cv::Mat &picture, const tracker::Camera &camera,
                        const Eigen::Vector3f &point) {
  Eigen::Vector2d pixel;
  if (!camera.rayToPixel(point.cast<double>(), pixel)) return Eigen::Vector3f::Zero();
  // The cast drops the fraction toward zero, so x = 639.9 reads column 639 and x = -0.4 reads
  // column 0.
  const int u = static_cast<int>(pixel.x());
  const int v = static_cast<int>(pixel.y());
  if (u < 0 || v < 0 || u >= picture.cols || v >= picture.rows) return Eigen::Vector3f::Zero();
  // Channels are interleaved bytes: column 10 of a three-channel picture starts at byte 30 of its
  // row.
  const unsigned char *bytes = picture.ptr<unsigned char>(v) + u * picture.channels();
  if (picture.channels() == 1) return Eigen::Vector3f::Constant(bytes[0] * BYTE_TO_UNIT);
  return Eigen::Vector3f(bytes[2], bytes[1], bytes[0]) * BYTE_TO_UNIT;
}

}  // namespace

void DebugPointCloud::report(const SyncedFrame &frame, bool fromFeaturePoints, const EKF &filter,
                             const Eigen::Matrix4d &imuToCamera, DebugAPI::Receiver &receiver,
                             std::vector<FeaturePoint> &featurePoints) {
  tracker::TrackerImage &image = *frame.firstImage;
  if (!fromFeaturePoints && !image.hasStereoPointCloud()) {
    // The list still holds the previous frame's points, so it is emptied before the receiver is
    // told there is no cloud.
    points.clear();
    receiver.onPointCloud(points, nullptr);
    return;
  }

  const Eigen::Matrix4d worldToCamera =
      util::worldToLocalTransform(filter.getPosition(), filter.getOrientation(), imuToCamera);
  if (fromFeaturePoints) {
    points.clear();
    for (const FeaturePoint &point : featurePoints) {
      points.push_back((worldToCamera * point.position.homogeneous()).head<3>().cast<float>());
    }
  } else {
    const tracker::PointCloud &cloud = image.getStereoPointCloud();
    points.assign(cloud.begin(), cloud.end());
  }
  const Eigen::Matrix4d cameraToWorld = worldToCamera.inverse();

  const cv::Mat *picture = &image.getOpenCvImage();
  // Declared outside the branch because `picture` may point to it until the last colour is read.
  cv::Mat colorPicture;
  if (frame.visualization && frame.visualization->image) {
    colorPicture = accelerated::opencv::ref(*frame.visualization->image);
    picture = &colorPicture;
  }
  const int channels = picture->channels();
  // colorAt reads three bytes for anything but grey, so a two-channel picture would make it read
  // past the pixel.
  if (channels != 1 && channels != 3 && channels != 4) util::fatal("invalid number of channels");

  const std::shared_ptr<const tracker::Camera> camera = image.getCamera();
  colors.clear();
  for (size_t j = 0; j < points.size(); ++j) {
    const Eigen::Vector3f &point = points[j];
    if (!fromFeaturePoints) {
      const Eigen::Vector4d world = cameraToWorld * point.cast<double>().homogeneous();
      FeaturePoint &stereoPoint = featurePoints.emplace_back();
      // The id follows the position in this frame's cloud, so point 3 gets 33554435 and ids do not
      // track a point across frames.
      stereoPoint.id = STEREO_POINT_ID_BASE + static_cast<int>(j);
      stereoPoint.status = STEREO_POINT_STATUS;
      stereoPoint.position = world.head<3>() / world(3);
    }
    colors.push_back(colorAt(*picture, *camera, point));
  }
  receiver.onPointCloud(points, &colors);
}

}  // namespace odometry
