#ifndef QUILVANE_TRACKER_FRAMES_PROCESSING_CONTEXT_HPP
#define QUILVANE_TRACKER_FRAMES_PROCESSING_CONTEXT_HPP

#include <memory>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core/types.hpp>

#include "image-arrays/image.hpp"
#include "tracker/types/image.hpp"
#include "util/allocator.hpp"

struct TrackerParameters;

namespace accelerated {
class Queue;
}  // namespace accelerated

namespace tracker {

class FeatureDetector;
class OpticalFlow;
class PyramidBuilder;
class StereoDepth;
class SubPixelRefiner;

// What the per-frame work of one plain image factory needs and is too costly to make per
// frame, built once for the size of the factory's first frame and shared by all its images.
struct ProcessingContext {
  ProcessingContext(int width, int height, accelerated::Queue &processor,
                    accelerated::Image::Factory &imageFactory,
                    accelerated::operations::StandardFactory &operationsFactory,
                    const TrackerParameters &parameters);
  ~ProcessingContext();

  const TrackerParameters &parameters;
  accelerated::Queue &processor;
  accelerated::Image::Factory &imageFactory;
  accelerated::operations::StandardFactory &operationsFactory;
  std::unique_ptr<FeatureDetector> featureDetector;
  std::unique_ptr<SubPixelRefiner> subPixelRefiner;  // null when subPixMaxIter <= 0
  std::unique_ptr<PyramidBuilder> pyramidBuilder;
  std::unique_ptr<OpticalFlow> flow;
  std::unique_ptr<StereoDepth> stereoDepth;
  util::ObjectPool<PointCloud> pointCloudPool;
  util::ObjectPool<accelerated::Image> disparityPool;
  // Rectified first-camera pixel and disparity to a point of the first camera's frame, for
  // stereo contexts; zero otherwise.
  Eigen::Matrix4d reprojectionMatrix = Eigen::Matrix4d::Zero();

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

}  // namespace tracker

#endif
