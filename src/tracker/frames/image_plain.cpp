/*
 * Turns camera frames into grey tracker images and runs feature detection, optical flow and stereo
 * depth on them. The factory's first frame fixes the frame shape and builds the shared context,
 * the grey conversion and the undistortions; later frames must match that shape. Each frame is
 * converted to grey where needed, undistorted if its camera slot has an undistortion, and wrapped
 * in a PlainImage. The images refer to the context the factory owns, so the factory must outlive
 * them. An image makes its pyramid, disparity and point cloud on request and keeps them; the
 * disparity must come before the point cloud.
 */
#include "tracker/frames/image_plain.hpp"

#include <array>
#include <stdexcept>
#include <string>
#include <utility>

#include "commandline/parameters.hpp"
#include "image-arrays/cpu/image.hpp"
#include "image-arrays/function.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "image-arrays/queue.hpp"
#include "image-arrays/standard_ops.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/features/feature_detector.hpp"
#include "tracker/features/image_pyramid.hpp"
#include "tracker/features/optical_flow.hpp"
#include "tracker/frames/processing_context.hpp"
#include "tracker/frames/stereo_depth.hpp"
#include "tracker/camera/stereo_rectification.hpp"
#include "tracker/features/subpixel_refiner.hpp"
#include "tracker/camera/undistortion.hpp"
#include "util/allocator.hpp"
#include "util/logging.hpp"

namespace tracker {
namespace {

using DataType = accelerated::ImageTypeSpec::DataType;
using StorageType = accelerated::ImageTypeSpec::StorageType;

// BT.601 luma, channel 0 weighted as red.
const std::vector<double> GREY_WEIGHTS = {0.299, 0.587, 0.114};

// One grey image and its camera. It shares ownership of its pixels but borrows the context, and
// fills its cached results without locking, so calls on one image must not overlap.
class PlainImage : public TrackerImage {
 public:
  // Members are initialized in declaration order, so `openCvImage` has to stay declared before
  // `image`: it dereferences workingImage, which is null once moved from. The base class reads the
  // size earlier still.
  PlainImage(ProcessingContext &context, std::shared_ptr<accelerated::Image> workingImage,
             std::shared_ptr<const Camera> camera, int cameraIndex)
      : TrackerImage(workingImage->width, workingImage->height, cameraIndex),
        context(context),
        openCvImage(accelerated::opencv::ref(*workingImage)),
        image(std::move(workingImage)),
        camera(std::move(camera)) {}

  // The detector keeps the corners apart from each other and from the existing points. Refinement
  // runs afterwards and can shift corners a little closer together.
  void findKeypoints(const std::vector<cv::Point2f> &existing, int minDistance,
                     std::vector<cv::Point2f> &out) final {
    context.featureDetector->detect(*this, out, existing, minDistance);
    if (context.subPixelRefiner) context.subPixelRefiner->refine(*this, out);
  }

  // Tracks from `previous` into this image. Both pyramids are kept after their first use, so the
  // one built here for the current image serves again as the source when the next frame is tracked
  // from it.
  void opticalFlow(TrackerImage &previous, const std::vector<cv::Point2f> &from,
                   std::vector<cv::Point2f> &to, std::vector<Feature::Status> &status,
                   bool useInitialFlow, int maxIterations) final {
    // Comparing the contexts by address ensures that both images have the same size and pyramids
    // from the same builder. Null from the cast means another kind of tracker image.
    PlainImage *previousPlain = dynamic_cast<PlainImage *>(&previous);
    if (!previousPlain || &previousPlain->context != &context)
      throw std::invalid_argument(
          "optical flow: the previous image must be a plain image of the same factory");
    const ImagePyramid &current = ensurePyramid();
    const ImagePyramid &source = previousPlain->ensurePyramid();
    context.flow->compute(source, current, from, to, status, useInitialFlow, maxIterations);
  }

  // Called on the first image of a pair, which acts as the left one and stores the result. The
  // second is read through its OpenCV form and not kept, so it need not be a PlainImage.
  void computeStereoDisparity(TrackerImage &second) final {
    QUILVANE_CHECK(context.parameters.useRectification, "src/tracker/image:114");
    // The first result stays: a later call returns at once, even with a different second image.
    if (disparity) return;
    std::shared_ptr<accelerated::Image> result = context.disparityPool.acquireOrMakeUnpooled(
        "disparity images", util::HELD_BY_FRAME_RECORDS);
    const auto right = accelerated::opencv::ref(second.getOpenCvImage());
    const auto left = accelerated::opencv::ref(openCvImage);
    context.stereoDepth->computeDisparity(*left, *right, *result);
    // Stored only after the computation has returned, so an exception leaves the image without a
    // disparity and the call can be repeated.
    disparity = std::move(result);
  }

  // A disparity alone does not count: this stays false until getStereoPointCloud has built the
  // cloud.
  bool hasStereoPointCloud() final { return pointCloud != nullptr; }

  // Builds the cloud from the disparity at the first call and returns the same object afterwards.
  // The reference is valid as long as this image, which holds the cloud.
  const PointCloud &getStereoPointCloud() final {
    if (pointCloud) return *pointCloud;
    QUILVANE_CHECK(disparity != nullptr, "src/tracker/image:132");
    std::shared_ptr<PointCloud> cloud = context.pointCloudPool.acquireOrMakeUnpooled(
        "stereo point clouds", util::HELD_BY_FRAME_RECORDS);
    context.stereoDepth->computePointCloud(context.reprojectionMatrix, *disparity, *cloud);
    pointCloud = std::move(cloud);
    return *pointCloud;
  }

  // Works from the disparity directly, so no point cloud is needed; without a disparity the answer
  // is -1.
  float getDepth(const cv::Point2f &pixel) final {
    if (!disparity) return -1.0f;
    return context.stereoDepth->getDepth(context.reprojectionMatrix, *disparity, pixel);
  }

  accelerated::Image &getImage() final { return *image; }
  std::shared_ptr<const Camera> getCamera() final { return camera; }
  accelerated::Processor &getProcessor() final { return context.processor; }
  accelerated::Image::Factory &getImageFactory() final { return context.imageFactory; }
  accelerated::operations::StandardFactory &getOperationsFactory() final {
    return context.operationsFactory;
  }

  // Draws what already exists: 0 the pyramid, 1 the detector's view, 2 depth and 3 disparity. A
  // missing pyramid or disparity is not computed for the view, and the target is then left
  // untouched, as it is for an unknown kind.
  void visualize(cv::Mat &target, int kind) final {
    switch (kind) {
      case 0:
        if (!pyramid) return;
        context.pyramidBuilder->visualize(*pyramid, target);
        // Runs what the drawing may have left in the queue before the caller looks at the target.
        context.processor.processAll();
        return;
      case 1:
        context.featureDetector->visualize(target);
        return;
      case 2:
      case 3: {
        if (!disparity) return;
        // The output refers to the target's own memory, so the target must already have the right
        // type and enough room. For a 640x480 image, an 800x480 target passes and a 640x479 one is
        // refused.
        if (target.type() != CV_8UC4 || target.cols < width || target.rows < height)
          throw std::invalid_argument(
              "stereo views need an 8-bit four-channel target of at least " +
              std::to_string(width) + "x" + std::to_string(height));
        const auto output = accelerated::opencv::ref(target);
        if (kind == 2)
          context.stereoDepth->visualizeDepth(context.reprojectionMatrix, *disparity, *output);
        else
          context.stereoDepth->visualizeDisparity(*disparity, *output);
        return;
      }
      default:
        return;
    }
  }

  const cv::Mat &getOpenCvImage() final { return openCvImage; }

 private:
  // Building at first use means that an image never used for flow or as a flow source costs no
  // pyramid.
  const ImagePyramid &ensurePyramid() {
    if (!pyramid) pyramid = context.pyramidBuilder->build(image);
    return *pyramid;
  }

  // Owned by the factory; its address also tells opticalFlow whether two images belong together.
  ProcessingContext &context;
  const cv::Mat openCvImage;  // shares the pixels of `image`
  std::shared_ptr<ImagePyramid> pyramid;
  const std::shared_ptr<accelerated::Image> image;
  const std::shared_ptr<const Camera> camera;
  // Null until getStereoPointCloud has run, and derived from `disparity`, which is not replaced
  // once set.
  std::shared_ptr<PointCloud> pointCloud;
  std::shared_ptr<accelerated::Image> disparity;
};

// The size and pixel type every frame of a factory must share with its first frame.
struct FrameShape {
  int width = 0;
  int height = 0;
  int channels = 0;

  // The data type is left out, so UINT8 and UFIXED8 frames of equal size and channel count can
  // follow each other in one factory.
  static FrameShape of(const accelerated::Image &frame) {
    return FrameShape{frame.width, frame.height, frame.channels};
  }
  bool operator==(const FrameShape &other) const {
    return width == other.width && height == other.height && channels == other.channels;
  }
  // Also covers frames without a colour name, for example "2 channel(s) of 640x480".
  std::string text() const {
    return std::to_string(channels) + " channel(s) of " + std::to_string(width) + "x" +
           std::to_string(height);
  }
  // The colour format as the frame inputs name it, and the size.
  std::string formatText() const {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    switch (channels) {
      case 1:
        return "GRAY, " + size;
      case 3:
        return "RGB, " + size;
      case 4:
        return "RGBA, " + size;
      default:
        return text();
    }
  }
};

void requireSupportedFrame(const accelerated::Image &frame) {
  if (frame.dataType != DataType::UINT8 && frame.dataType != DataType::UFIXED8)
    throw std::invalid_argument("frames must have 8-bit unsigned channels, got type " +
                                std::to_string(int(frame.dataType)));
  if (frame.channels == 2 || frame.width < 1 || frame.height < 1)
    throw std::invalid_argument("frames must have 1, 3 or 4 channels and at least one pixel, got " +
                                FrameShape::of(frame).text());
}

// A plain 8-bit frame holds the same bytes as a fixed-point one; the operations read
// fixed-point values as [0, 1], which is what the grey images store.
std::unique_ptr<accelerated::cpu::Image> fixedPointView(accelerated::Image &frame) {
  // Null tells makeImage that the frame is already fixed-point and can be used as it is.
  if (frame.dataType != DataType::UINT8) return nullptr;
  accelerated::cpu::Image &host = accelerated::cpu::Image::castFrom(frame);
  // The view gets the frame's own pixel pointer, so the frame must outlive it, and the frame's row
  // width, so that rows with padding are stepped over correctly.
  return accelerated::cpu::Image::createReference(frame.width, frame.height, frame.channels,
                                                  DataType::UFIXED8, host.getDataRaw(),
                                                  host.rowWidth);
}

// Sets itself up from the first frame, since the sizes are not known earlier. Whether that first
// call is create or createStereo also decides which undistortions exist, and later calls of either
// kind use those.
class PlainImageFactory : public TrackerImageFactory {
 public:
  PlainImageFactory(accelerated::Queue &processor, accelerated::Image::Factory &imageFactory,
                    accelerated::operations::StandardFactory &operationsFactory,
                    const Parameters &parameters)
      : parameters(parameters),
        processor(processor),
        imageFactory(imageFactory),
        operationsFactory(operationsFactory) {}

  // Before the first frame has built the context, any supported frame passes.
  void checkFrame(const accelerated::Image &frame) const final {
    requireSupportedFrame(frame);
    // `firstFrame` holds a real shape only once the context exists, hence the order of the two
    // conditions.
    if (context && !(FrameShape::of(frame) == firstFrame))
      throw std::invalid_argument("frame in " + FrameShape::of(frame).formatText() +
                                  " differs from the first frame (" + firstFrame.formatText() +
                                  "): give every frame the first frame's colour format and size");
  }

  std::unique_ptr<TrackerImage> create(accelerated::Image &frame,
                                       std::shared_ptr<const Camera> camera,
                                       int cameraIndex) final {
    requireCamera(camera);
    // Needs the camera test above, as the camera is dereferenced here. For the first frame the
    // check that follows compares the frame with its own shape and passes.
    if (!context) buildContext(frame, *camera, nullptr);
    checkFrame(frame);
    return makeImage(frame, std::move(camera), undistortions[0].get(), cameraIndex);
  }

  std::pair<std::unique_ptr<TrackerImage>, std::unique_ptr<TrackerImage>> createStereo(
      accelerated::Image &first, accelerated::Image &second,
      std::shared_ptr<const Camera> firstCamera, std::shared_ptr<const Camera> secondCamera) final {
    requireCamera(firstCamera);
    requireCamera(secondCamera);
    if (!context) buildContext(first, *firstCamera, secondCamera.get());
    // Both frames are checked before either is converted. If the second is refused on the very
    // first call, the context built from the first frame stays and its shape binds later calls.
    checkFrame(first);
    checkFrame(second);
    std::unique_ptr<TrackerImage> secondImage =
        makeImage(second, std::move(secondCamera), undistortions[1].get(), 1);
    std::unique_ptr<TrackerImage> firstImage =
        makeImage(first, std::move(firstCamera), undistortions[0].get(), 0);
    return {std::move(firstImage), std::move(secondImage)};
  }

 private:
  static void requireCamera(const std::shared_ptr<const Camera> &camera) {
    if (!camera) throw std::invalid_argument("tracker image: frame without a camera");
  }

  // Everything is built into locals first, so a failure leaves the factory without a context.
  void buildContext(const accelerated::Image &frame, const Camera &firstCamera,
                    const Camera *secondCamera) {
    // On the first call this runs before checkFrame, so an unsupported frame has to be stopped
    // here or it would fix the factory's shape.
    requireSupportedFrame(frame);
    const int width = frame.width, height = frame.height;
    const TrackerParameters &tracker = parameters.tracker;
    auto newContext = std::make_unique<ProcessingContext>(width, height, processor, imageFactory,
                                                          operationsFactory, tracker);
    std::unique_ptr<StereoRectification> newRectification;
    std::array<std::unique_ptr<UndistortOperation>, 2> newUndistortions;
    if (secondCamera) {
      // The two cameras give one common rectification. Each image is then remapped to its own
      // rectified camera, and the reprojection matrix goes into the context, where the images read
      // it for depth and point clouds.
      newRectification = StereoRectification::create(width, height, firstCamera.getIntrinsics(),
                                                     secondCamera->getIntrinsics(), parameters);
      const auto rectified = newRectification->getRectifiedCameras();
      for (int i = 0; i < 2; ++i)
        newUndistortions[i] = createUndistortion(width, height, rectified[i], imageFactory,
                                                 operationsFactory, tracker);
      newContext->reprojectionMatrix = newRectification->getReprojectionMatrix();
    } else {
      // Mono setup: only entry 0 is filled and entry 1 stays null, which makeImage takes as "no
      // undistortion".
      newUndistortions[0] =
          createRectifyingUndistortion(width, height, imageFactory, operationsFactory, tracker,
                                       float(firstCamera.getFocalLength()));
    }

    // The pool keeps the lambda beyond this function, so it captures the factory's address and the
    // sizes by value.
    accelerated::Image::Factory *factory = &imageFactory;
    auto newGreyPool = std::make_unique<util::ObjectPool<accelerated::Image>>(
        util::POOL_GROW_BY, util::POOL_MAX_SIZE, [factory, width, height] {
          const accelerated::ImageTypeSpec spec =
              factory->getSpec<accelerated::FixedPoint<std::uint8_t>, 1>();
          return factory->create(width, height, spec.channels, spec.dataType);
        });

    // Built for every frame shape: a single-channel frame without an undistortion of its own
    // (the second frame of a factory whose first call was mono) is copied.
    const accelerated::ImageTypeSpec frameSpec{frame.channels, DataType::UFIXED8,
                                               frame.storageType};
    const accelerated::ImageTypeSpec greySpec =
        imageFactory.getSpec<accelerated::FixedPoint<std::uint8_t>, 1>();
    accelerated::operations::Function newConvert;
    if (frame.channels == 1) {
      newConvert =
          accelerated::operations::copy::Spec{&operationsFactory}.build(frameSpec, greySpec);
    } else {
      // Grey is 0.299 c0 + 0.587 c1 + 0.114 c2: the pixel (1, 0.5, 0) becomes 0.5925. The weights
      // add up to 1, so white stays 1, and no bias is set.
      accelerated::operations::pixelwiseAffine::Spec grey;
      grey.factory = &operationsFactory;
      grey.linear = {GREY_WEIGHTS};
      // The fourth channel gets weight 0, so alpha has no influence on the grey value.
      if (frame.channels == 4) grey.linear[0].push_back(0.0);
      newConvert = grey.build(frameSpec, greySpec);
    }

    // A non-null context is what create, createStereo and checkFrame take as "already built", so
    // it is set only when all the other parts are ready to follow.
    context = std::move(newContext);
    firstFrame = FrameShape::of(frame);
    grayImagePool = std::move(newGreyPool);
    convertOperation = std::move(newConvert);
    undistortions = std::move(newUndistortions);
    rectification = std::move(newRectification);
  }

  // Takes a frame to a finished image. Colour frames are converted and then undistorted if there
  // is an undistortion; grey frames are undistorted directly or, without one, copied. The pixels
  // are complete on return, and the image does not refer to the caller's frame.
  std::unique_ptr<TrackerImage> makeImage(accelerated::Image &frame,
                                          std::shared_ptr<const Camera> camera,
                                          UndistortOperation *undistortion, int cameraIndex) {
    // `source` may refer to this view, so it has to live until the operations below have finished.
    const std::unique_ptr<accelerated::cpu::Image> fixedView = fixedPointView(frame);
    accelerated::Image &source = fixedView ? *fixedView : frame;
    accelerated::Image *working = &source;
    // A single-channel frame is remapped straight from the caller's memory.
    const bool convert = source.channels != 1 || !undistortion;
    if (convert) {
      // Replaces the hold on an earlier grey image, if one is still kept from a frame that was
      // converted and then undistorted.
      convertedImage =
          grayImagePool->acquireOrMakeUnpooled("grey frame images", util::HELD_BY_FRAME_RECORDS);
      const accelerated::Future converted =
          accelerated::operations::callUnary(convertOperation, source, *convertedImage);
      // The queue has to be run before the wait, which could otherwise wait for work that nothing
      // has started.
      processor.processAll();
      // The caller's pixels are needed only during this call, whichever processor the
      // operations run on.
      accelerated::Future(converted).wait();
      working = convertedImage.get();
    }

    std::shared_ptr<accelerated::Image> image;
    std::shared_ptr<const Camera> imageCamera;
    if (undistortion) {
      // Same order as above: run the queue, then wait. For a grey frame the remap reads the
      // caller's memory, so it must be finished before this method returns.
      UndistortOperation::Result result = undistortion->apply(*working, std::move(camera));
      processor.processAll();
      result.done.wait();
      image = std::move(result.image);
      // The undistorted pixels belong to the camera in the result, which takes the place of the
      // one passed in.
      imageCamera = std::move(result.camera);
    } else {
      // Without an undistortion `convert` is true, so the converted image was filled above. Moving
      // it out leaves the member empty and the new image as its holder.
      image = std::move(convertedImage);
      imageCamera = std::move(camera);
    }
    return std::make_unique<PlainImage>(*context, std::move(image), std::move(imageCamera),
                                        cameraIndex);
  }

  // Declared so that destruction runs from the rectification back to the context, which the
  // other members' items refer to.
  std::unique_ptr<ProcessingContext> context;
  const Parameters &parameters;
  accelerated::Queue &processor;
  accelerated::Image::Factory &imageFactory;
  accelerated::operations::StandardFactory &operationsFactory;
  // Has no meaning until `context` is set.
  FrameShape firstFrame;
  std::unique_ptr<util::ObjectPool<accelerated::Image>> grayImagePool;
  // The grey input of the latest undistortion, kept until the next conversion, or empty. Every
  // converting call writes it, so calls on one factory must not overlap.
  std::shared_ptr<accelerated::Image> convertedImage;
  accelerated::operations::Function convertOperation;
  // Entry 0 serves the first or only camera, entry 1 the second camera of a stereo pair.
  std::array<std::unique_ptr<UndistortOperation>, 2> undistortions;
  std::unique_ptr<StereoRectification> rectification;
};

}  // namespace

// The factory keeps references to all four arguments, so each of them must outlive it.
std::unique_ptr<TrackerImageFactory> createImageFactory(
    accelerated::Queue &processor, accelerated::Image::Factory &imageFactory,
    accelerated::operations::StandardFactory &operationsFactory, const Parameters &parameters) {
  return std::make_unique<PlainImageFactory>(processor, imageFactory, operationsFactory,
                                             parameters);
}

}  // namespace tracker
