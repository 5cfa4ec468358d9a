// Camera frame inputs: mono and stereo pixels, frame groups, recording-only frames,
// externally tracked features and colour plus depth.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "api/engine.hpp"
#include "api/frame_pixels.hpp"
#include "api/internal/notifying_queue.hpp"
#include "image-arrays/cpu/image.hpp"
#include "image-arrays/cpu/operations.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "odometry/backend/odometry_driver.hpp"
#include "recorder/recorder.hpp"
#include "tracker/frames/depth_image.hpp"
#include "tracker/frames/image_plain.hpp"
#include "tracker/frames/image_pretracked.hpp"
#include "tracker/frames/image_rgbd.hpp"
#include "tracker/types/image.hpp"
#include "util/logging.hpp"
#include "views/color_frame_copier.hpp"
#include "views/records/frame_visualization_data.hpp"

namespace api {
namespace {

// The frame rate the recorder's videos are written with.
constexpr double RECORDED_VIDEO_FPS = 30.0;

// Passed to the recorder in place of intrinsics when the caller gave none, as the plain mono and
// the stereo inputs do.
constexpr quilvane::FrameIntrinsics NO_INTRINSICS{};

// Tag 0 is accepted and -1 throws. The callers run this before the frame has fixed a size, reached
// the recorder or reached the odometry, so a refused tag leaves all three untouched.
void checkTag(int tag) {
  if (tag < 0) {
    throw std::invalid_argument("frame tags must not be negative, got " + std::to_string(tag));
  }
}

// Image handles (of a graphics library) cannot be read by this build.
[[noreturn]] void refuseImageHandles() {
  throw std::invalid_argument("Unsupported ColorFormat!");
}

// The frame's pixels as packed RGBA (alpha 255 where the frame has none), in `rgba`.
void convertForRecording(accelerated::Image &frame, cv::Mat &rgba) {
  // Both accepted types hold one byte per channel, which is what the recorder's byte pointer
  // needs. The test comes before the pixels are wrapped, so a frame of another type throws with
  // `rgba` unchanged.
  if (frame.dataType != accelerated::ImageTypeSpec::DataType::UFIXED8 &&
      frame.dataType != accelerated::ImageTypeSpec::DataType::UINT8) {
    throw std::invalid_argument("recorded frames need 8-bit pixels");
  }
  const cv::Mat pixels = accelerated::opencv::ref(frame);
  // Each accepted case leaves four channels in `rgba`, so recordFrames can name one format for
  // every input. OpenCV reallocates the target only when its size or type changes, so frames of a
  // constant size reuse the same buffer. A two-channel frame, for example, ends in the throw.
  switch (frame.channels) {
    case 1:
      cv::cvtColor(pixels, rgba, cv::COLOR_GRAY2RGBA);
      break;
    case 3:
      cv::cvtColor(pixels, rgba, cv::COLOR_RGB2RGBA);
      break;
    case 4:
      pixels.copyTo(rgba);
      break;
    default:
      throw std::invalid_argument("unsuppored number of channels " +
                                  std::to_string(frame.channels));
  }
}

}  // namespace

// True means the caller has to drop the frame: the inputs return quietly after the warning instead
// of throwing. The callers here hold frameMutex when they ask, so the answer and the work that
// follows it belong to one locked section.
bool InternalAPIImplementation::frameInputsClosed(const char *warning) const {
  if (!frameInputsTornDown) return false;
  util::logWarn("%s", warning);
  return true;
}

// Compares only and stores nothing, so a frame refused by a later check does not fix the kind.
// Before the first hand-over acceptedFrameKind is empty and any kind that suits the settings
// passes. After a mono pixel frame, for example, a feature frame throws. A recording-only engine
// tracks nothing and may mix kinds.
void InternalAPIImplementation::checkFrameKind(const FrameKind &kind) const {
  if (parameters.recordingOnly) return;
  checkFrameKindSettings(kind, parameters.tracker);
  if (!acceptedFrameKind || *acceptedFrameKind == kind) return;
  throw std::invalid_argument(kind.text() + " for an engine that was given " +
                              acceptedFrameKind->text() +
                              ": the odometry tracks one kind of frame");
}

// Last step of each tracked input. The kind is stored only when withDriver returns true, so a
// frame for which it returns false leaves the choice of kind as it was. The callers' lambdas
// capture their locals by reference, so `add` must not be run after this call has returned.
void InternalAPIImplementation::handOverFrame(
    const FrameKind &kind, const std::function<void(odometry::OdometryDriver &)> &add) {
  if (withDriver(add)) acceptedFrameKind = kind;
}

// Having a recorder is not enough, the recordInputs setting must be on too. recordFrames checks
// this condition again, so its callers have to ask first.
bool InternalAPIImplementation::recordingFrames() const {
  return recorder && parameters.recordInputs;
}

// Can be called for every frame, since it makes only what is still missing. The order matters: the
// tracker's factory is built from the image and operations factories, so those two must exist
// first. Passing false spares an input that does without the tracker's factory from creating it.
void InternalAPIImplementation::initializeImageFactories(bool makeTrackerImageFactory) {
  if (!imageFactory) {
    imageFactory = accelerated::cpu::Image::createFactory();
    operationsFactory = accelerated::cpu::operations::createFactory(*imageTaskQueue);
  }
  // Also when the factories were made earlier without it: a later input may need it.
  if (makeTrackerImageFactory && !trackerImageFactory) {
    trackerImageFactory =
        tracker::createImageFactory(*imageTaskQueue, *imageFactory, *operationsFactory, parameters);
  }
}

// Makes the picture shown in the visualization. The copier is created on first use and then kept.
// It needs the operations factory, hence the initialization before it, but not the tracker's image
// factory.
std::shared_ptr<accelerated::Image> InternalAPIImplementation::copyAsColorFrame(
    accelerated::Image &image) {
  initializeImageFactories(false);
  if (!colorFrameCopier) {
    colorFrameCopier =
        std::make_unique<views::ColorFrameCopier>(*operationsFactory, *imageTaskQueue);
  }
  return colorFrameCopier->copy(image);
}

// Meant for cameras 0 and 1: the last argument of cameraIntrinsics only tells camera 1 from the
// rest. The further cameras of a group take their intrinsics from the calibration in
// processFrameStereo instead.
std::shared_ptr<const tracker::Camera> InternalAPIImplementation::resolveCamera(int cameraIndex,
                                                                                int width,
                                                                                int height) {
  return frameCameras.cameraFor(
      cameraIndex, frameCameras.cameraIntrinsics(width, height, cameraIndex == 1), width, height);
}

// The size is checked for recording-only engines too, but these get a null camera, as nothing will
// be tracked with it. The caller hands the result to frameCameras.keep once its remaining checks
// have passed, so this method must not fix the size itself.
std::shared_ptr<const tracker::Camera> InternalAPIImplementation::checkFirstCameraFrame(
    int width, int height) {
  frameCameras.checkFrame(0, width, height);
  if (parameters.recordingOnly) return nullptr;
  return resolveCamera(0, width, height);
}

// Lets the tracker's factory refuse an image before the frame is recorded or its size kept. If the
// refusal came only when the tracker image is created, the recording would already hold a frame
// that the odometry never got. A recording-only engine returns before the factory is made.
void InternalAPIImplementation::checkTrackerFrame(const accelerated::Image &frame) {
  if (parameters.recordingOnly) return;
  initializeImageFactories(true);
  trackerImageFactory->checkFrame(frame);
}

// Needs frameMutex held, because recordedFrames is a pair of buffers shared by all calls. Both
// images may be null: then a mono entry with size 0 x 0 and no pixels is written, which still
// carries the time and the first intrinsics. A second image without a first one fails the check.
void InternalAPIImplementation::recordFrames(const quilvane::FrameIntrinsics &firstIntrinsics,
                                             const quilvane::FrameIntrinsics &secondIntrinsics,
                                             accelerated::Image *first, accelerated::Image *second,
                                             double t) {
  QUILVANE_CHECK(recordingFrames(), "src/api/api:1030");
  QUILVANE_CHECK(first || !second, "src/api/api:1057");
  if (first) convertForRecording(*first, recordedFrames[0]);
  if (second) convertForRecording(*second, recordedFrames[1]);
  const int width = first ? first->width : 0;
  const int height = first ? first->height : 0;
  // Not the format of the caller's image: convertForRecording has already turned the pixels into
  // RGBA. RGB is passed only together with a null pixel pointer.
  const int format =
      static_cast<int>(first ? quilvane::ColorFormat::RGBA : quilvane::ColorFormat::RGB);
  const std::uint8_t *firstPixels = first ? recordedFrames[0].data : nullptr;
  if (!second) {
    recorder->addFrameMono(width, height, firstPixels, &firstIntrinsics, format, t,
                           RECORDED_VIDEO_FPS);
  } else {
    // One width and height, those of the first image, describe both buffers. This is why
    // recordFrameImages refuses images of different sizes.
    recorder->addFrameStereo(width, height, firstPixels, recordedFrames[1].data, &firstIntrinsics,
                             &secondIntrinsics, format, t, RECORDED_VIDEO_FPS);
  }
}

void InternalAPIImplementation::addFrameMonoData(double t, int width, int height,
                                                 const std::uint8_t *pixels,
                                                 quilvane::ColorFormat format, int tag) {
  addFrameMonoDataWithIntrinsics(t, NO_INTRINSICS, width, height, pixels, format, tag);
}

void InternalAPIImplementation::addFrameMonoDataWithIntrinsics(
    double t, const quilvane::FrameIntrinsics &intrinsics, int width, int height,
    const std::uint8_t *pixels, quilvane::ColorFormat format, int tag) {
  // The wrapper is destroyed when this method returns, so processFrame must leave nothing behind
  // that still refers to it.
  const std::unique_ptr<accelerated::cpu::Image> image =
      wrapCameraFrame(width, height, pixels, format);
  processFrame(*image, tag, t, intrinsics);
}

// Works in a fixed order: checks, keeping the size and camera, recording, tracking. A throw from
// the checks therefore leaves the kept sizes, the accepted kind and the recording as they were.
// The whole sequence runs under frameMutex, so frames from several threads are taken one after
// another.
void InternalAPIImplementation::processFrame(accelerated::Image &image, int tag, double t,
                                             const quilvane::FrameIntrinsics &intrinsics) {
  std::lock_guard<std::mutex> lock(frameMutex);
  if (frameInputsClosed("ignoring frame after visual destroy")) return;
  checkTag(tag);
  const FrameKind kind{FrameKind::Source::PIXELS, false};
  checkFrameKind(kind);
  const std::shared_ptr<const tracker::Camera> camera =
      checkFirstCameraFrame(image.width, image.height);
  checkTrackerFrame(image);
  frameCameras.keep(0, image.width, image.height, camera);

  // The recording gets the input image, not the rectified one, and gets it before the odometry
  // sees the frame.
  if (recordingFrames()) recordFrames(intrinsics, NO_INTRINSICS, &image, nullptr, t);
  // A recording-only engine is done here, so the driver is required only below this line.
  if (parameters.recordingOnly) return;
  QUILVANE_CHECK(driver != nullptr, "src/api/api:885");

  initializeImageFactories(true);
  std::unique_ptr<tracker::TrackerImage> trackerImage =
      trackerImageFactory->create(image, camera, 0);
  // Runs the image operations queued so far while `image` is still valid, so that the tracker
  // image is complete before it is shown or handed over.
  imageTaskQueue->processAll();

  std::unique_ptr<views::FrameVisualizationData> record;
  if (videoVisualizationEnabled) {
    // With rectification the odometry sees the rectified image; show that.
    accelerated::Image &shown =
        parameters.tracker.useRectification ? trackerImage->getImage() : image;
    // The record carries the size of the input image, also when the rectified image is the one
    // copied. With visualization off `record` stays null and the driver is handed the null
    // pointer.
    record = prepareFrameRecord(image.width, image.height, copyAsColorFrame(shown));
  }
  handOverFrame(kind,
                [&](odometry::OdometryDriver &d) { d.addFrame(t, tag, trackerImage, record); });
}

// Both images share one size and one pixel format. The empty list stands for no further cameras,
// which makes this the two-image case of a frame group.
void InternalAPIImplementation::addFrameStereoData(double t, int width, int height,
                                                   const std::uint8_t *left,
                                                   const std::uint8_t *right,
                                                   quilvane::ColorFormat format, int tag) {
  const std::unique_ptr<accelerated::cpu::Image> first =
      wrapCameraFrame(width, height, left, format);
  const std::unique_ptr<accelerated::cpu::Image> second =
      wrapCameraFrame(width, height, right, format);
  processFrameStereo(*first, *second, {}, tag, t);
}

// Splits the group into the stereo pair and the rest. With count 4 and camera indices 0, 1, 2, 3,
// images 0 and 1 become the pair, and images 2 and 3 go into `further` with their camera indices.
// All images of a group share one size and format.
void InternalAPIImplementation::addFrameGroupData(double t, int width, int height,
                                                  const std::uint8_t *const *pixels,
                                                  const int *cameraIndices, int count,
                                                  quilvane::ColorFormat format, int tag) {
  if (count < 2 || !pixels || !cameraIndices) {
    throw std::invalid_argument("a frame group needs at least two images, got " +
                                std::to_string(count));
  }
  // Comes after the count check, which guarantees that entries 0 and 1 can be read.
  if (cameraIndices[0] != 0 || cameraIndices[1] != 1) {
    throw std::invalid_argument("a frame group starts with cameras 0 and 1, got " +
                                std::to_string(cameraIndices[0]) + " and " +
                                std::to_string(cameraIndices[1]));
  }
  std::vector<std::unique_ptr<accelerated::cpu::Image>> images;
  std::vector<FurtherImage> further;
  for (int i = 0; i < count; ++i) {
    images.push_back(wrapCameraFrame(width, height, pixels[i], format));
    // `further` holds plain pointers to images owned by `images`. They stay valid when that vector
    // grows, since only the unique_ptrs move and not the images themselves, and `images` lives
    // until processFrameStereo has returned.
    if (i >= 2) further.push_back({cameraIndices[i], images.back().get()});
  }
  processFrameStereo(*images[0], *images[1], further, tag, t);
}

// The image handle inputs take their arguments unnamed and throw for any values, before touching
// the lock or any engine state.
void InternalAPIImplementation::addUnsupportedFrameA(double, int, int, int, quilvane::ColorFormat,
                                                     int) {
  refuseImageHandles();
}

void InternalAPIImplementation::addUnsupportedFrameB(double, int, int, int, int,
                                                     quilvane::ColorFormat, int) {
  refuseImageHandles();
}

void InternalAPIImplementation::addUnsupportedFrameC(double, const quilvane::FrameIntrinsics &, int,
                                                     int, int, quilvane::ColorFormat, int) {
  refuseImageHandles();
}

void InternalAPIImplementation::addFrameGroupUnsupported(double, int, int, const int *, const int *,
                                                         int count, quilvane::ColorFormat, int) {
  // Reported first, so a group that is too short gets the same message as in addFrameGroupData
  // rather than the one about the format.
  if (count < 2) {
    throw std::invalid_argument("a frame group needs at least two images, got " +
                                std::to_string(count));
  }
  refuseImageHandles();
}

// Same order as processFrame, but each step of checking covers all images before the next step
// begins, so one bad further image refuses the whole group. The recorder gets the first two
// images; the further ones go to the odometry alone.
void InternalAPIImplementation::processFrameStereo(accelerated::Image &first,
                                                   accelerated::Image &second,
                                                   const std::vector<FurtherImage> &further,
                                                   int tag, double t) {
  std::lock_guard<std::mutex> lock(frameMutex);
  if (frameInputsClosed("ignoring stereo frame after visual destroy")) return;
  // Without useStereo the odometry tracks the first image of a pair alone.
  const FrameKind kind{FrameKind::Source::PIXELS, parameters.tracker.useStereo};
  checkFrameKind(kind);
  frameCameras.checkFrame(0, first.width, first.height);
  frameCameras.checkFrame(1, second.width, second.height);
  for (const FurtherImage &entry : further) {
    frameCameras.checkFrame(entry.cameraIndex, entry.image->width, entry.image->height);
  }
  std::shared_ptr<const tracker::Camera> firstCamera, secondCamera;
  // Sized up front, so that a recording-only engine, which skips the block below, still has one
  // null entry per further image for the keep loop to index.
  std::vector<std::shared_ptr<const tracker::Camera>> furtherCameras(further.size());
  if (!parameters.recordingOnly) {
    firstCamera = resolveCamera(0, first.width, first.height);
    secondCamera = resolveCamera(1, second.width, second.height);
    for (std::size_t i = 0; i < further.size(); ++i) {
      const FurtherImage &entry = further[i];
      // `at` throws for a camera index that the calibration does not have. That happens before any
      // size or camera is kept.
      const CameraCalibration &calibrated = parameters.calibration.cameras.at(entry.cameraIndex);
      furtherCameras[i] = frameCameras.cameraFor(entry.cameraIndex, calibrated.intrinsics,
                                                 entry.image->width, entry.image->height);
    }
  }
  checkTrackerFrame(first);
  checkTrackerFrame(second);
  for (const FurtherImage &entry : further) checkTrackerFrame(*entry.image);
  // Every image and camera passed: only now may the frame fix sizes and cameras.
  frameCameras.keep(0, first.width, first.height, firstCamera);
  frameCameras.keep(1, second.width, second.height, secondCamera);
  for (std::size_t i = 0; i < further.size(); ++i) {
    frameCameras.keep(further[i].cameraIndex, further[i].image->width, further[i].image->height,
                      furtherCameras[i]);
  }

  if (recordingFrames()) recordFrames(NO_INTRINSICS, NO_INTRINSICS, &first, &second, t);
  if (parameters.recordingOnly) return;
  QUILVANE_CHECK(driver != nullptr, "src/api/api:885");

  initializeImageFactories(true);
  std::pair<std::unique_ptr<tracker::TrackerImage>, std::unique_ptr<tracker::TrackerImage>> pair =
      trackerImageFactory->createStereo(first, second, firstCamera, secondCamera);
  std::vector<std::unique_ptr<tracker::TrackerImage>> furtherTrackerImages;
  for (std::size_t i = 0; i < further.size(); ++i) {
    furtherTrackerImages.push_back(
        trackerImageFactory->create(*further[i].image, furtherCameras[i], further[i].cameraIndex));
    // Finishes the work for each further image before the next one is created.
    imageTaskQueue->processAll();
  }

  std::unique_ptr<views::FrameVisualizationData> record;
  if (videoVisualizationEnabled) {
    const bool rectified = parameters.tracker.useRectification;
    record = prepareStereoFrameRecord(
        first.width, first.height, copyAsColorFrame(rectified ? pair.first->getImage() : first),
        copyAsColorFrame(rectified ? pair.second->getImage() : second));
  }
  // Needed even after the loop above: with no further images that loop never runs the queue, and
  // the work for the pair would still be pending. Everything queued must be done before the
  // hand-over, as the callers' image wrappers go away after this method.
  imageTaskQueue->processAll();
  handOverFrame(kind, [&](odometry::OdometryDriver &d) {
    d.addFrames(t, tag, pair.first, pair.second, furtherTrackerImages, record);
  });
}

// Each focal length fills the first two intrinsics fields and the other two get -1, so 500 becomes
// {500, 500, -1, -1}. The unnamed double is ignored. The second intrinsics are passed even without
// a second image, where recordFrames does not use them.
void InternalAPIImplementation::recordFrameImagesWithFocalLength(accelerated::Image *first,
                                                                 accelerated::Image *second,
                                                                 double t, double,
                                                                 double focalLength0,
                                                                 double focalLength1) {
  const quilvane::FrameIntrinsics firstIntrinsics{focalLength0, focalLength0, -1, -1};
  const quilvane::FrameIntrinsics secondIntrinsics{focalLength1, focalLength1, -1, -1};
  recordFrameImages(&firstIntrinsics, &secondIntrinsics, first, second, t);
}

// Writes to the recording without tracking: no tag, no frame kind and no kept size are involved.
// When nothing is being recorded it returns before looking at the arguments. A null first image is
// allowed and records the intrinsics and time alone.
void InternalAPIImplementation::recordFrameImages(const quilvane::FrameIntrinsics *firstIntrinsics,
                                                  const quilvane::FrameIntrinsics *secondIntrinsics,
                                                  accelerated::Image *first,
                                                  accelerated::Image *second, double t) {
  if (!recordingFrames()) return;
  if (!firstIntrinsics) throw std::invalid_argument("recorded frames need their intrinsics");
  if (second && (!first || !secondIntrinsics)) {
    throw std::invalid_argument(
        "a recorded second image needs a first image and intrinsics of its own");
  }
  if (second && (second->width != first->width || second->height != first->height)) {
    throw std::invalid_argument("recorded stereo images of different sizes");
  }
  std::lock_guard<std::mutex> lock(frameMutex);
  if (frameInputsClosed("ignoring frame after visual destroy")) return;
  recordFrames(*firstIntrinsics, secondIntrinsics ? *secondIntrinsics : NO_INTRINSICS, first,
               second, t);
}

// The null depth makes this a plain mono frame. It also keeps the scale of 1.0 from being checked,
// since only a pair needs a valid one.
void InternalAPIImplementation::addFrameMonoFeatures(double t, int width, int height,
                                                     const quilvane::MonocularFeature *features,
                                                     std::size_t count, int tag) {
  addFrameMonoFeaturesDepth(t, width, height, features, count, nullptr, 1.0,
                            quilvane::ColorFormat::GRAY, tag);
}

// Depth has up to three uses: it is recorded, it is shown in the visualization, and with useStereo
// it forms a pair with the features for the odometry. Without useStereo the features are tracked
// alone. As in the pixel inputs, all checks come before anything is kept or recorded.
void InternalAPIImplementation::addFrameMonoFeaturesDepth(
    double t, int width, int height, const quilvane::MonocularFeature *features, std::size_t count,
    const std::uint8_t *depth, double depthScale, quilvane::ColorFormat depthFormat, int tag) {
  std::lock_guard<std::mutex> lock(frameMutex);
  if (frameInputsClosed("ignoring frame after visual destroy")) return;
  checkTag(tag);
  // A null list is fine with a count of 0: that is a frame without any features.
  if (count > 0 && !features) {
    throw std::invalid_argument("no features given for a count of " + std::to_string(count));
  }
  const FrameKind kind{FrameKind::Source::FEATURES, depth && parameters.tracker.useStereo};
  checkFrameKind(kind);
  // Refused before anything is recorded: the depth of a pair is read with its scale.
  if (kind.pair) tracker::requireDepthScale(depthScale);
  // Wrapped also when the frame is no pair, because the visualization takes it; without depth it
  // is an empty matrix.
  const cv::Mat depthImage = depth ? wrapDepthImage(width, height, depth, depthFormat) : cv::Mat();
  // Refers to depthImage, which therefore has to outlive it. From here on a non-null pairDepth
  // also marks the frame as a pair, both for the depth check and for the choice between addFrames
  // and addFrame.
  const std::unique_ptr<accelerated::cpu::Image> pairDepth =
      kind.pair ? accelerated::opencv::ref(depthImage) : nullptr;
  const std::shared_ptr<const tracker::Camera> camera = checkFirstCameraFrame(width, height);
  // Every feature, also those beyond maxTracks: the frame is refused as a whole, and the
  // recording keeps them all.
  externalFeatures.clear();
  // The list is a member reused from call to call, so it must be emptied for each frame and
  // touched only under frameMutex.
  externalFeatures.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    tracker::Feature feature;
    feature.id = features[i].id;
    feature.status = tracker::Feature::Status::NEW;
    feature.pixel = {features[i].x, features[i].y};
    externalFeatures.push_back(feature);
  }
  tracker::requireFinitePositions(externalFeatures);
  if (!parameters.recordingOnly) {
    if (!pretrackedImageFactory) {
      pretrackedImageFactory = tracker::createPretrackedImageFactory(parameters);
    }
    if (pairDepth) pretrackedImageFactory->checkDepth(*pairDepth, width, height);
  }
  frameCameras.keep(0, width, height, camera);

  // The whole list, also when the odometry takes only part of it.
  if (recordingFrames()) {
    // Gets the caller's own arrays with the full count, not externalFeatures, which is cut to
    // maxTracks further down.
    recorder->addFeatureFrameWithDepth(width, height, features, count, depth, t, depthScale,
                                       RECORDED_VIDEO_FPS, static_cast<int>(depthFormat));
  }
  if (parameters.recordingOnly) return;
  QUILVANE_CHECK(driver != nullptr, "src/api/api:209");

  std::size_t accepted = count;
  // A negative maxTracks sets no limit. For 300 features, a limit of 200 keeps 200 with a warning,
  // a limit of 300 or -1 keeps all, and 0 keeps none.
  const int maxTracks = parameters.tracker.maxTracks;
  if (maxTracks >= 0 && static_cast<std::size_t>(maxTracks) < count) {
    util::logWarn("nFeatures (%zu) > maxTracks", count);
    accepted = static_cast<std::size_t>(maxTracks);
  }
  // Keeps the first features in the caller's order, so when there are too many it is the end of
  // the list that is lost. The visualization and the odometry both get this shortened list.
  externalFeatures.resize(accepted);

  std::unique_ptr<views::FrameVisualizationData> record;
  if (videoVisualizationEnabled) {
    record =
        prepareDepthFrameRecord(width, height, externalFeatures, accepted, depthImage, depthScale);
  }
  if (pairDepth) {
    auto pair = pretrackedImageFactory->createStereo(width, height, externalFeatures, camera,
                                                     depthScale, pairDepth.get());
    // Stays empty: the pair consists of the features and their depth, and addFrames also expects a
    // list of further images.
    std::vector<std::unique_ptr<tracker::TrackerImage>> further;
    handOverFrame(kind, [&](odometry::OdometryDriver &d) {
      d.addFrames(t, tag, pair.first, pair.second, further, record);
    });
  } else {
    std::unique_ptr<tracker::TrackerImage> image =
        pretrackedImageFactory->create(width, height, externalFeatures, camera);
    handOverFrame(kind, [&](odometry::OdometryDriver &d) { d.addFrame(t, tag, image, record); });
  }
}

// With useStereo colour and depth go to the odometry as a pair from rgbdImageFactory. Without it
// the colour image alone is tracked through the ordinary tracker factory, and the depth is merely
// checked and recorded.
void InternalAPIImplementation::addFrameRgbd(double t, int width, int height,
                                             const std::uint8_t *color, const std::uint8_t *depth,
                                             quilvane::ColorFormat colorFormat,
                                             quilvane::ColorFormat depthFormat, double depthScale,
                                             int tag) {
  std::lock_guard<std::mutex> lock(frameMutex);
  if (frameInputsClosed("ignoring frame after visual destroy")) return;
  checkTag(tag);
  const std::unique_ptr<accelerated::cpu::Image> colorImage =
      wrapCameraFrame(width, height, color, colorFormat);
  // Must stay alive as long as depthReference, which is made from it below.
  const cv::Mat depthImage = wrapDepthImage(width, height, depth, depthFormat);
  const FrameKind kind{FrameKind::Source::COLOUR_AND_DEPTH, parameters.tracker.useStereo};
  checkFrameKind(kind);
  if (kind.pair) tracker::requireDepthScale(depthScale);
  const std::unique_ptr<accelerated::cpu::Image> depthReference =
      accelerated::opencv::ref(depthImage);
  const std::shared_ptr<const tracker::Camera> camera = checkFirstCameraFrame(width, height);
  // The check is made by the factory that will later create the images, so that creation meets the
  // same requirements. The pair's factory is built from the image and operations factories only,
  // hence the false below.
  if (!kind.pair) {
    checkTrackerFrame(*colorImage);
  } else if (!parameters.recordingOnly) {
    initializeImageFactories(false);
    if (!rgbdImageFactory) {
      rgbdImageFactory = tracker::createRgbdImageFactory(*imageTaskQueue, *imageFactory,
                                                         *operationsFactory, parameters);
    }
    rgbdImageFactory->check(*colorImage, *depthReference, depthScale);
  }
  frameCameras.keep(0, width, height, camera);

  if (recordingFrames()) {
    // Colour and depth are recorded from the caller's buffers in their own formats, without the
    // RGBA conversion that recordFrames applies.
    recorder->addFrameRgbd(width, height, color, depth, static_cast<int>(colorFormat), t,
                           depthScale, RECORDED_VIDEO_FPS, static_cast<int>(depthFormat));
  }
  if (parameters.recordingOnly) return;
  QUILVANE_CHECK(driver != nullptr, "src/api/api:278");

  initializeImageFactories(false);
  std::unique_ptr<views::FrameVisualizationData> record;
  if (videoVisualizationEnabled) {
    record = prepareFrameRecord(width, height, copyAsColorFrame(*colorImage));
  }
  if (kind.pair) {
    // rgbdImageFactory exists here because the checks above made it: this point is reached only
    // with a pair on an engine that is not recording-only.
    auto pair = rgbdImageFactory->create(camera, *colorImage, *depthReference, depthScale);
    // Nothing may read the caller's pixels after the call.
    imageTaskQueue->processAll();
    std::vector<std::unique_ptr<tracker::TrackerImage>> further;
    handOverFrame(kind, [&](odometry::OdometryDriver &d) {
      d.addFrames(t, tag, pair.first, pair.second, further, record);
    });
  } else {
    initializeImageFactories(true);
    std::unique_ptr<tracker::TrackerImage> image =
        trackerImageFactory->create(*colorImage, camera, 0);
    imageTaskQueue->processAll();
    handOverFrame(kind, [&](odometry::OdometryDriver &d) { d.addFrame(t, tag, image, record); });
  }
}

}  // namespace api
