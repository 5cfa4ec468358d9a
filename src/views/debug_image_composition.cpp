/*
 * Builds visualisation records whose pictures come from an image, a stereo pair or a depth map.
 * Stereo pairs are laid out as two rectangles of one pooled picture, and each half is copied into
 * its rectangle. Depth is first scaled to grey, then either expanded straight into a pooled
 * picture or sent through the stereo path with a blank second half. Each path also updates
 * lastShape, which callers use to size a matching output. The composer holds no lock, and its
 * working buffers, blank picture and last shape are shared by the calls, so callers must serialise
 * them.
 */
#include "views/debug_image_composition.hpp"

#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "image-arrays/cpu/image.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "util/helpers.hpp"
#include "views/records/frame_visualization_data.hpp"

namespace views {

namespace {

using DataType = accelerated::ImageTypeSpec::DataType;

// Depth value x depthScale x this is the grey level: 4 distance units are white.
constexpr double GREY_LEVELS_PER_DISTANCE = 63.75;
// Matches what COLOR_GRAY2BGRA produces, so that converted depth and the blank picture have the
// same channel count.
constexpr int PICTURE_CHANNELS = 4;

std::string shapeText(const accelerated::Image &image) {
  return std::to_string(image.width) + "x" + std::to_string(image.height) + " with " +
         std::to_string(image.channels) + " channel(s) of type " +
         std::to_string(int(image.dataType));
}

// The result has to carry the same data type as blankPicture(), UFIXED8, or prepareStereoFrame()
// would reject the pair.
std::shared_ptr<accelerated::Image> referenceOver(const cv::Mat &m) {
  return accelerated::opencv::ref(m, true);
}

}  // namespace

accelerated::Future copyToMat(accelerated::Image &source, cv::Mat &m) {
  if (m.empty()) {
    m.create(source.height, source.width,
             CV_MAKETYPE(accelerated::opencv::convertDataType(source.dataType), source.channels));
  }
  const int sourceType =
      CV_MAKETYPE(accelerated::opencv::convertDataType(source.dataType), source.channels);
  // Checked before copying because cv::Mat::copyTo reallocates a target of another size or type.
  // The pixels would then land in a new buffer, and the image or region that m refers to would
  // stay unchanged.
  if (m.rows != source.height || m.cols != source.width || m.type() != sourceType) {
    throw std::invalid_argument("the picture is " + shapeText(source) + ", the target " +
                                std::to_string(m.cols) + "x" + std::to_string(m.rows) + " with " +
                                std::to_string(m.channels()) + " channel(s) of OpenCV depth " +
                                std::to_string(m.depth()));
  }
  // Through OpenCV, which copies row by row: either side may be a region of a larger picture,
  // and 8-bit and 8-bit fixed point copy alike.
  accelerated::opencv::ref(source).copyTo(m);
  return accelerated::Future::instantlyResolved();
}

DebugImageComposer::DebugImageComposer() : pool("debug pictures") {}
DebugImageComposer::~DebugImageComposer() = default;

std::unique_ptr<FrameVisualizationData> DebugImageComposer::prepareFrame(
    std::shared_ptr<accelerated::Image> image) {
  auto record = std::make_unique<FrameVisualizationData>();
  // The shape is read before the pointer is moved away. A null image gives a record without a
  // picture and leaves the last shape as it was.
  if (image) lastShape = PictureShape::of(*image);
  record->image = std::move(image);
  return record;
}

std::unique_ptr<FrameVisualizationData> DebugImageComposer::prepareStereoFrame(
    accelerated::Image &first, accelerated::Image &second, int rotation) {
  if (first.channels != second.channels || first.dataType != second.dataType) {
    throw std::invalid_argument("stereo pictures of different types: " + shapeText(first) +
                                " and " + shapeText(second));
  }
  // Negative rotations wrap too: -1 gives layout 3.
  const int layout = util::positiveModulo(rotation, 4);
  const bool sideBySide = layout == 0 || layout == 2;
  if (sideBySide ? first.height != second.height : first.width != second.width) {
    throw std::invalid_argument(std::string("stereo pictures of different ") +
                                (sideBySide ? "heights" : "widths") + ": " + shapeText(first) +
                                " and " + shapeText(second));
  }
  auto record = std::make_unique<FrameVisualizationData>();
  record->firstView = cv::Rect(0, 0, first.width, first.height);
  record->secondView = cv::Rect(0, 0, second.width, second.height);
  // The picture placed second starts where the first one ends.
  cv::Rect &leading = (layout == 0 || layout == 3) ? record->firstView : record->secondView;
  cv::Rect &trailing = (layout == 0 || layout == 3) ? record->secondView : record->firstView;
  // For two 640x480 pictures, layout 0 puts the second view at x = 640 in a 1280x480 whole. Layout
  // 1 puts the first view at y = 480 in a 640x960 whole.
  if (sideBySide) {
    trailing.x = leading.width;
  } else {
    trailing.y = leading.height;
  }
  const cv::Rect whole = record->firstView | record->secondView;
  PictureShape shape{whole.width, whole.height, first.channels, first.dataType};
  lastShape = shape;
  record->image = pool.acquire(shape);
  cv::Mat picture = accelerated::opencv::ref(*record->image);
  // Regions share memory with the pooled picture and already have the size and type of their
  // sources, so copyToMat() writes directly into the record's image.
  cv::Mat firstRegion = picture(record->firstView);
  cv::Mat secondRegion = picture(record->secondView);
  copyToMat(first, firstRegion);
  copyToMat(second, secondRegion);
  return record;
}

std::shared_ptr<accelerated::Image> DebugImageComposer::blankPicture(int width, int height) {
  // One size is cached. It serves both frames without depth and the second half of stereo depth,
  // whose sizes can differ.
  if (!blank || blank->width != width || blank->height != height) {
    auto factory = accelerated::cpu::Image::createFactory();
    blank = factory->create(width, height, PICTURE_CHANNELS, DataType::UFIXED8);
  }
  return blank;
}

std::unique_ptr<FrameVisualizationData> DebugImageComposer::prepareDepthFrame(int width, int height,
                                                                              const cv::Mat &depth,
                                                                              double depthScale,
                                                                              bool stereoLayout,
                                                                              int rotation) {
  if (width < 0 || height < 0) {
    throw std::invalid_argument("a frame of " + std::to_string(width) + "x" +
                                std::to_string(height) + " pixels");
  }
  // The width and height arguments matter in this branch; with depth present, the picture takes
  // the depth's own size.
  if (depth.empty()) {
    auto record = std::make_unique<FrameVisualizationData>();
    record->image = blankPicture(width, height);
    lastShape = PictureShape::of(*record->image);
    return record;
  }
  if (depth.channels() != 1) {
    throw std::invalid_argument("depth must have one channel, not " +
                                std::to_string(depth.channels()));
  }
  // A raw value of 1000 with depthScale 0.001 is 1 unit and becomes 63.75, stored as 64. Results
  // above 255 saturate.
  depth.convertTo(depthGrey, CV_8U, depthScale * GREY_LEVELS_PER_DISTANCE, 0.0);
  if (stereoLayout) {
    cv::cvtColor(depthGrey, depthColour, cv::COLOR_GRAY2BGRA);
    const auto depthPicture = referenceOver(depthColour);
    // The second camera's half is black, as large as the depth picture.
    const std::shared_ptr<accelerated::Image> black = blankPicture(depth.cols, depth.rows);
    // The pair is copied into a pooled picture, so depthColour can be overwritten by the next
    // frame without changing this record.
    return prepareStereoFrame(*depthPicture, *black, rotation);
  }
  auto record = std::make_unique<FrameVisualizationData>();
  const PictureShape shape{depth.cols, depth.rows, PICTURE_CHANNELS, DataType::UFIXED8};
  lastShape = shape;
  record->image = pool.acquire(shape);
  cv::Mat picture = accelerated::opencv::ref(*record->image);
  // The picture already has the size and type of the result, so OpenCV fills the pooled buffer
  // instead of allocating another. Grey makes the colour channels equal, so BGRA and RGBA order
  // give the same pixels.
  cv::cvtColor(depthGrey, picture, cv::COLOR_GRAY2BGRA);
  return record;
}

}  // namespace views
