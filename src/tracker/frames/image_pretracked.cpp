/*
 * Presents features tracked elsewhere as tracker images, answering detection and flow by table
 * lookup instead of pixel work. The factory checks its input, builds one shared context on the
 * first call and gives each image a reference to it. A first image fills its tables from the
 * feature list; flow looks points up in the previous image's table and marks identifiers as
 * claimed, and detection returns those left over, so flow must run before detection. Depth, when
 * given, serves point clouds, distance queries and the flow into a virtual second image.
 */
#include "tracker/frames/image_pretracked.hpp"

#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include <Eigen/Core>

#include "commandline/parameters.hpp"
#include "image-arrays/cpu/image.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/camera/stereo_pair.hpp"
#include "tracker/frames/depth_image.hpp"
#include "util/allocator.hpp"
#include "util/logging.hpp"

// Operations that need pixels these frames do not have stop at their source position.
#define QUILVANE_PRETRACKED_UNSUPPORTED() ::util::fatal("tracker/image_pretracked:%d", __LINE__)

namespace tracker {
namespace {

// Positions are keys compared exactly, as floats.
struct PositionHash {
  // Keys that compare equal must hash equal, which std::hash<float> keeps for 0.0 and -0.0. x
  // enters shifted as well as plain, so swapped coordinates such as (3, 5) and (5, 3) normally
  // hash differently.
  std::size_t operator()(const cv::Point2f &position) const {
    const std::uint64_t hx = std::hash<float>()(position.x);
    const std::uint64_t hy = std::hash<float>()(position.y);
    return std::size_t(hx ^ (hy + 0x9e3779b9u + (hx << 6) + (hx >> 2)));
  }
};

// State the images of one factory share by reference. blankMat must stay declared before
// blankImage, whose initializer refers to its pixels.
struct PretrackedContext {
  PretrackedContext(int width, int height, const Parameters &parameters)
      : parameters(parameters),
        blankMat(height, width, CV_8UC1, cv::Scalar(0)),
        blankImage(accelerated::opencv::ref(blankMat)),
        pointCloudPool(util::POOL_GROW_BY, util::POOL_MAX_SIZE,
                       [] { return std::make_unique<PointCloud>(); }),
        firstToSecondCamera(tracker::firstToSecondCamera(parameters)) {}

  const Parameters &parameters;
  const cv::Mat blankMat;
  const std::unique_ptr<accelerated::Image> blankImage;  // over the pixels of blankMat
  util::ObjectPool<PointCloud> pointCloudPool;
  const Eigen::Matrix4d firstToSecondCamera;

  // The fixed-size Eigen matrix may need stricter alignment than plain operator new gives, and
  // std::make_unique puts this struct on the heap.
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

// Both images of a frame report the context's size and camera index 0 and show its blank
// image; there is nothing to process or draw.
class PretrackedImageBase : public TrackerImage {
 public:
  accelerated::Image &getImage() final { return *context.blankImage; }
  std::shared_ptr<const Camera> getCamera() final { return camera; }
  accelerated::Processor &getProcessor() final { util::fatal("%s", "should not be used"); }
  accelerated::Image::Factory &getImageFactory() final { util::fatal("%s", "should not be used"); }
  accelerated::operations::StandardFactory &getOperationsFactory() final {
    util::fatal("%s", "should not be used");
  }
  void visualize(cv::Mat &, int) final { QUILVANE_PRETRACKED_UNSUPPORTED(); }
  const cv::Mat &getOpenCvImage() final { return context.blankMat; }

 protected:
  PretrackedImageBase(PretrackedContext &context, std::shared_ptr<const Camera> camera)
      : TrackerImage(context.blankMat.cols, context.blankMat.rows, 0),
        context(context),
        camera(std::move(camera)) {}

  PretrackedContext &context;
  const std::shared_ptr<const Camera> camera;
};

class PretrackedImage : public PretrackedImageBase, public VirtualStereoFirstImage {
 public:
  PretrackedImage(PretrackedContext &context, std::shared_ptr<const Camera> camera,
                  const std::vector<Feature> &features,
                  std::shared_ptr<accelerated::Image> depthImage, double depthScale)
      : PretrackedImageBase(context, std::move(camera)),
        depthImage(std::move(depthImage)),
        depthScale(depthScale) {
    // Later entries overwrite earlier ones. If identifiers 3 and 5 both sit at (10, 20), pointToId
    // keeps 5, so that point follows 5 into the next frame; if 3 is there too, it stays pending
    // and is detected as new.
    for (const Feature &feature : features) {
      const cv::Point2f position(feature.pixel.x, feature.pixel.y);
      pendingIds.insert(feature.id);
      idToPoint[feature.id] = position;
      pointToId[position] = feature.id;
    }
  }

  // The features no point of the previous frame has claimed, in identifier order.
  void findKeypoints(const std::vector<cv::Point2f> &, int, std::vector<cv::Point2f> &out) final {
    // The existing points and the minimum distance are ignored. Nothing leaves pendingIds here, so
    // a repeated call gives the same points, and at() cannot miss because the constructor fills
    // both containers together.
    out.clear();
    for (int id : pendingIds) out.push_back(idToPoint.at(id));
  }

  void opticalFlow(TrackerImage &previous, const std::vector<cv::Point2f> &from,
                   std::vector<cv::Point2f> &to, std::vector<Feature::Status> &status, bool,
                   int) final {
    const PretrackedImage *previousFrame = dynamic_cast<const PretrackedImage *>(&previous);
    if (!previousFrame)
      throw std::invalid_argument(
          "optical flow: the previous image of a pre-tracked frame must be one too");
    // Because to is cleared before from is read, the two must be different vectors; an initial
    // guess passed in to is dropped.
    to.clear();
    status.clear();
    for (const cv::Point2f &point : from) {
      cv::Point2f output = point;
      Feature::Status result = Feature::Status::FLOW_FAILED;
      // With identifier 7 at (10, 20) in the previous frame and at (12, 21) here, the point (10,
      // 20) gives (12, 21) and OK. The point (10.5, 20) matches no key and keeps its own position
      // with FLOW_FAILED, as does a point whose identifier is absent from this frame.
      const auto previousId = previousFrame->pointToId.find(point);
      if (previousId != previousFrame->pointToId.end()) {
        const auto current = idToPoint.find(previousId->second);
        if (current != idToPoint.end()) {
          output = current->second;
          result = Feature::Status::OK;
          // A claimed identifier is no longer new, so findKeypoints will not offer it as a second
          // track. Erasing it again for a repeated point does nothing.
          pendingIds.erase(current->first);
        }
      }
      // Each input point adds one entry, failed or not, so from, to and status stay aligned by
      // index.
      to.push_back(output);
      status.push_back(result);
    }
  }

  void computeStereoDisparity(TrackerImage &) final {}

  // True only once getStereoPointCloud has built the cloud; having a depth image is not enough.
  bool hasStereoPointCloud() final { return pointCloud != nullptr; }

  // Empty for a frame without depth.
  const PointCloud &getStereoPointCloud() final {
    if (!pointCloud) {
      std::shared_ptr<PointCloud> cloud = context.pointCloudPool.acquireOrMakeUnpooled(
          "stereo point clouds", util::HELD_BY_FRAME_RECORDS);
      // A frame without depth skips the fill below, so this is what makes its cloud empty.
      cloud->clear();
      const TrackerParameters &tracker = context.parameters.tracker;
      if (depthImage)
        depthFrame().pointCloud(tracker.stereoPointCloudStride, tracker.stereoPointCloudMinDepth,
                                *cloud);
      // Stored only after the fill: if that throws, the member stays null and the next call starts
      // over.
      pointCloud = std::move(cloud);
    }
    return *pointCloud;
  }

  float getDepth(const cv::Point2f &pixel) final {
    return depthImage ? depthFrame().distanceAt(pixel) : -1.0f;
  }

  void projectToSecondCamera(const std::vector<cv::Point2f> &from, std::vector<cv::Point2f> &to,
                             std::vector<Feature::Status> &status) const final {
    if (depthImage) {
      depthFrame().projectToSecondCamera(context.firstToSecondCamera, from, to, status);
      return;
    }
    to = from;
    status.assign(from.size(), Feature::Status::FLOW_FAILED);
  }

 private:
  DepthFrame depthFrame() const { return DepthFrame{*depthImage, depthScale, *camera}; }

  std::unordered_map<cv::Point2f, int, PositionHash> pointToId;
  std::unordered_map<int, cv::Point2f> idToPoint;
  std::set<int> pendingIds;
  const std::shared_ptr<accelerated::Image> depthImage;  // null for frames without depth
  const double depthScale;
  std::shared_ptr<PointCloud> pointCloud;
};

// Keeps no features or depth of its own, so its flow depends on receiving the first image of the
// frame as the previous one.
class PretrackedSecondImage : public PretrackedImageBase {
 public:
  PretrackedSecondImage(PretrackedContext &context, std::shared_ptr<const Camera> camera)
      : PretrackedImageBase(context, std::move(camera)) {}

  void findKeypoints(const std::vector<cv::Point2f> &, int, std::vector<cv::Point2f> &) final {
    QUILVANE_PRETRACKED_UNSUPPORTED();
  }

  // Stereo "flow" from the first image of the same frame, through its depth.
  void opticalFlow(TrackerImage &previous, const std::vector<cv::Point2f> &from,
                   std::vector<cv::Point2f> &to, std::vector<Feature::Status> &status, bool,
                   int) final {
    virtualSecondCameraFlow(previous, from, to, status);
  }

  void computeStereoDisparity(TrackerImage &) final { QUILVANE_PRETRACKED_UNSUPPORTED(); }
  bool hasStereoPointCloud() final { return false; }
  const PointCloud &getStereoPointCloud() final { QUILVANE_PRETRACKED_UNSUPPORTED(); }
  float getDepth(const cv::Point2f &) final { QUILVANE_PRETRACKED_UNSUPPORTED(); }
};

class PretrackedImageFactoryImplementation : public PretrackedImageFactory {
 public:
  explicit PretrackedImageFactoryImplementation(const Parameters &parameters)
      : parameters(parameters),
        imageFactory(accelerated::cpu::Image::createFactory()),
        depthImages(*imageFactory) {}

  void checkDepth(const accelerated::Image &depth, int width, int height) const final {
    depthImages.check(depth, width, height);
  }

  // Everything is checked before the first call's size shapes the context.
  std::unique_ptr<TrackerImage> create(int width, int height, const std::vector<Feature> &features,
                                       const std::shared_ptr<const Camera> &camera) final {
    requireFinitePositions(features);
    prepare(width, height, camera);
    // The scale of 0 is never used, since every depth operation tests for the null depth image
    // first.
    return std::make_unique<PretrackedImage>(*context, camera, features, nullptr, 0.0);
  }

  std::pair<std::unique_ptr<TrackerImage>, std::unique_ptr<TrackerImage>> createStereo(
      int width, int height, const std::vector<Feature> &features,
      const std::shared_ptr<const Camera> &camera, double depthScale,
      accelerated::Image *depth) final {
    requireFinitePositions(features);
    // Without a depth image the scale is stored but never read, so any value passes.
    if (depth) {
      requireDepthScale(depthScale);
      checkDepth(*depth, width, height);
    }
    prepare(width, height, camera);
    std::shared_ptr<accelerated::Image> depthCopy;
    if (depth) depthCopy = depthImages.copy(*depth, width, height);
    auto first = std::make_unique<PretrackedImage>(*context, camera, features, std::move(depthCopy),
                                                   depthScale);
    auto second = std::make_unique<PretrackedSecondImage>(*context, camera);
    return {std::move(first), std::move(second)};
  }

 private:
  // The first call's size shapes the context for good.
  void prepare(int width, int height, const std::shared_ptr<const Camera> &camera) {
    // The camera is required on every call, the size only on the call that builds the context. If
    // anything here throws on that call, context stays null and a later call can still set the
    // size.
    if (!camera) throw std::invalid_argument("pre-tracked image: frame without a camera");
    if (context) return;
    if (width < 1 || height < 1)
      throw std::invalid_argument("pre-tracked image: invalid frame size " + std::to_string(width) +
                                  "x" + std::to_string(height));
    context = std::make_unique<PretrackedContext>(width, height, parameters);
  }

  const Parameters &parameters;
  const std::unique_ptr<accelerated::Image::Factory> imageFactory;
  // Constructed from *imageFactory, so it must stay declared after that member.
  DepthImageCopies depthImages;
  std::unique_ptr<PretrackedContext> context;
};

}  // namespace

// Stops at the first bad feature and accepts an empty list. Infinity is refused as well as NaN,
// which would never equal itself as a key in the position table.
void requireFinitePositions(const std::vector<Feature> &features) {
  for (const Feature &feature : features) {
    if (!std::isfinite(feature.pixel.x) || !std::isfinite(feature.pixel.y))
      throw std::invalid_argument("pre-tracked image: feature " + std::to_string(feature.id) +
                                  " has a non-finite position");
  }
}

PretrackedImageFactory::~PretrackedImageFactory() = default;

std::unique_ptr<PretrackedImageFactory> createPretrackedImageFactory(const Parameters &parameters) {
  return std::make_unique<PretrackedImageFactoryImplementation>(parameters);
}

}  // namespace tracker
