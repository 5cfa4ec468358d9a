/*
 * Combines a colour frame and a depth image into a pair of images that can be used like a stereo
 * pair. Creation checks all input, lets the plain factory turn the colour frame into an image,
 * copies the depth and returns two images over that one colour image. The first owns it and uses
 * it for detection and frame-to-frame flow, while distances, the point cloud and projection come
 * from the depth. The second finds where points of the first appear in a virtual second camera,
 * and must not be used after the first is destroyed.
 */
#include "tracker/frames/image_rgbd.hpp"

#include <stdexcept>
#include <utility>

#include <Eigen/Core>

#include "commandline/parameters.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/camera/stereo_pair.hpp"
#include "tracker/frames/depth_image.hpp"
#include "tracker/frames/image_plain.hpp"
#include "util/allocator.hpp"
#include "util/logging.hpp"

// Operations that have no meaning for the virtual second camera stop at their source position.
#define QUILVANE_RGBD_UNSUPPORTED() ::util::fatal("tracker/image_rgbd:%d", __LINE__)

namespace tracker {
namespace {

// Shared by reference among the images of one factory, which must therefore outlive them. The
// transform between the cameras is computed once, when the factory is built, and not per frame.
struct RgbdContext {
  RgbdContext(const Parameters &parameters, accelerated::Image::Factory &imageFactory)
      : parameters(parameters),
        depthImages(imageFactory),
        pointCloudPool(util::POOL_GROW_BY, util::POOL_MAX_SIZE,
                       [] { return std::make_unique<PointCloud>(); }),
        firstToSecondCamera(tracker::firstToSecondCamera(parameters)) {}

  const Parameters &parameters;
  DepthImageCopies depthImages;
  util::ObjectPool<PointCloud> pointCloudPool;
  const Eigen::Matrix4d firstToSecondCamera;

  // Heap allocation has to meet the alignment of the fixed-size Eigen matrix above.
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

// Both images of a frame show the colour frame's pixels, context and debug views.
class RgbdImageBase : public TrackerImage {
 public:
  TrackerImage &colour() { return colourImage; }

  accelerated::Image &getImage() final { return colourImage.getImage(); }
  std::shared_ptr<const Camera> getCamera() final { return camera; }
  accelerated::Processor &getProcessor() final { return colourImage.getProcessor(); }
  accelerated::Image::Factory &getImageFactory() final { return colourImage.getImageFactory(); }
  accelerated::operations::StandardFactory &getOperationsFactory() final {
    return colourImage.getOperationsFactory();
  }
  void visualize(cv::Mat &target, int kind) final { colourImage.visualize(target, kind); }
  const cv::Mat &getOpenCvImage() final { return colourImage.getOpenCvImage(); }

 protected:
  RgbdImageBase(TrackerImage &colourImage, std::shared_ptr<const Camera> camera, int cameraIndex)
      : TrackerImage(colourImage.width, colourImage.height, cameraIndex),
        colourImage(colourImage),
        camera(std::move(camera)) {}

  // Not owned here: of the two images of a frame, only RgbdImage also holds the owning pointer.
  TrackerImage &colourImage;
  const std::shared_ptr<const Camera> camera;
};

class RgbdImage : public RgbdImageBase, public VirtualStereoFirstImage {
 public:
  // The base is initialized first and binds its reference to *colour. Moving the pointer into
  // ownedColourImage afterwards leaves the image itself at the same address, so the reference
  // stays valid.
  RgbdImage(RgbdContext &context, std::unique_ptr<TrackerImage> colour,
            std::shared_ptr<const Camera> camera, std::shared_ptr<accelerated::Image> depthImage,
            double depthScale)
      : RgbdImageBase(*colour, std::move(camera), 0),
        context(context),
        ownedColourImage(std::move(colour)),
        depthImage(std::move(depthImage)),
        depthScale(depthScale) {}

  void findKeypoints(const std::vector<cv::Point2f> &existing, int minDistance,
                     std::vector<cv::Point2f> &out) final {
    colourImage.findKeypoints(existing, minDistance, out);
  }

  void opticalFlow(TrackerImage &previous, const std::vector<cv::Point2f> &from,
                   std::vector<cv::Point2f> &to, std::vector<Feature::Status> &status,
                   bool useInitialFlow, int maxIterations) final {
    // The cast accepts either image of an earlier pair, since both lead to the same colour image.
    // The wrapper is taken off because the flow runs between the two colour images.
    RgbdImageBase *previousFrame = dynamic_cast<RgbdImageBase *>(&previous);
    if (!previousFrame)
      throw std::invalid_argument(
          "optical flow: the previous image of a colour-plus-depth frame must be one too");
    colourImage.opticalFlow(previousFrame->colour(), from, to, status, useInitialFlow,
                            maxIterations);
  }

  // No matching between views is needed, as the depth comes with the frame.
  void computeStereoDisparity(TrackerImage &) final {}

  // False until getStereoPointCloud has run once, even though the frame has depth from the start.
  bool hasStereoPointCloud() final { return pointCloud != nullptr; }

  const PointCloud &getStereoPointCloud() final {
    // Built on first request and then kept. The member is set only after the fill, so an exception
    // leaves it null and the next call tries again. No lock guards this, so calls on one image
    // must not overlap.
    if (!pointCloud) {
      std::shared_ptr<PointCloud> cloud = context.pointCloudPool.acquireOrMakeUnpooled(
          "stereo point clouds", util::HELD_BY_FRAME_RECORDS);
      const TrackerParameters &tracker = context.parameters.tracker;
      depthFrame().pointCloud(tracker.stereoPointCloudStride, tracker.stereoPointCloudMinDepth,
                              *cloud);
      pointCloud = std::move(cloud);
    }
    return *pointCloud;
  }

  float getDepth(const cv::Point2f &pixel) final { return depthFrame().distanceAt(pixel); }

  void projectToSecondCamera(const std::vector<cv::Point2f> &from, std::vector<cv::Point2f> &to,
                             std::vector<Feature::Status> &status) const final {
    depthFrame().projectToSecondCamera(context.firstToSecondCamera, from, to, status);
  }

 private:
  // Relies on depthImage not being null; unlike for pre-tracked frames, create takes the depth by
  // reference and has no path without it.
  DepthFrame depthFrame() const { return DepthFrame{*depthImage, depthScale, *camera}; }

  RgbdContext &context;
  const std::unique_ptr<TrackerImage> ownedColourImage;
  const std::shared_ptr<accelerated::Image> depthImage;
  const double depthScale;
  std::shared_ptr<PointCloud> pointCloud;
};

// Its pixels, size and debug views come from the colour image that the first image owns. Only the
// flow does work of its own, and it expects that first image as the previous one.
class RgbdSecondImage : public RgbdImageBase {
 public:
  RgbdSecondImage(TrackerImage &colourImage, std::shared_ptr<const Camera> camera)
      : RgbdImageBase(colourImage, std::move(camera), 1) {}

  void findKeypoints(const std::vector<cv::Point2f> &, int, std::vector<cv::Point2f> &) final {
    QUILVANE_RGBD_UNSUPPORTED();
  }

  // Stereo "flow" from the first image of the same frame, through its depth.
  void opticalFlow(TrackerImage &previous, const std::vector<cv::Point2f> &from,
                   std::vector<cv::Point2f> &to, std::vector<Feature::Status> &status, bool,
                   int) final {
    virtualSecondCameraFlow(previous, from, to, status);
  }

  void computeStereoDisparity(TrackerImage &) final { QUILVANE_RGBD_UNSUPPORTED(); }
  bool hasStereoPointCloud() final { return false; }
  const PointCloud &getStereoPointCloud() final { QUILVANE_RGBD_UNSUPPORTED(); }
  float getDepth(const cv::Point2f &) final { QUILVANE_RGBD_UNSUPPORTED(); }
};

class RgbdImageFactoryImplementation : public RgbdImageFactory {
 public:
  RgbdImageFactoryImplementation(accelerated::Queue &processor,
                                 accelerated::Image::Factory &imageFactory,
                                 accelerated::operations::StandardFactory &operationsFactory,
                                 const Parameters &parameters)
      : plainFactory(createImageFactory(processor, imageFactory, operationsFactory, parameters)),
        context(std::make_unique<RgbdContext>(parameters, imageFactory)) {}

  // The depth is checked against the colour frame's size, so a 640x480 colour frame needs a
  // 640x480 depth image. Being const, this can also be called alone, before create.
  void check(const accelerated::Image &colour, const accelerated::Image &depth,
             double depthScale) const final {
    requireDepthScale(depthScale);
    plainFactory->checkFrame(colour);
    context->depthImages.check(depth, colour.width, colour.height);
  }

  std::pair<std::unique_ptr<TrackerImage>, std::unique_ptr<TrackerImage>> create(
      const std::shared_ptr<const Camera> &camera, accelerated::Image &colour,
      accelerated::Image &depth, double depthScale) final {
    // Also the depth, before the colour frame's image fixes the plain factory's first frame.
    check(colour, depth, depthScale);
    std::unique_ptr<TrackerImage> colourImage = plainFactory->create(colour, camera, 0);
    // Depth is read on demand after this call returns, so the first image keeps its own copy.
    std::shared_ptr<accelerated::Image> depthCopy =
        context->depthImages.copy(depth, colour.width, colour.height);
    // Taken before the move below, which leaves colourImage null while the second image still
    // needs the object.
    TrackerImage &colourView = *colourImage;
    auto first = std::make_unique<RgbdImage>(*context, std::move(colourImage), camera,
                                             std::move(depthCopy), depthScale);
    auto second = std::make_unique<RgbdSecondImage>(colourView, camera);
    return {std::move(first), std::move(second)};
  }

 private:
  const std::unique_ptr<TrackerImageFactory> plainFactory;
  const std::unique_ptr<RgbdContext> context;
};

}  // namespace

RgbdImageFactory::~RgbdImageFactory() = default;

std::unique_ptr<RgbdImageFactory> createRgbdImageFactory(
    accelerated::Queue &processor, accelerated::Image::Factory &imageFactory,
    accelerated::operations::StandardFactory &operationsFactory, const Parameters &parameters) {
  return std::make_unique<RgbdImageFactoryImplementation>(processor, imageFactory,
                                                          operationsFactory, parameters);
}

}  // namespace tracker
