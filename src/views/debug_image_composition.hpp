#ifndef QUILVANE_VIEWS_DEBUG_IMAGE_COMPOSITION_HPP
#define QUILVANE_VIEWS_DEBUG_IMAGE_COMPOSITION_HPP

#include <memory>

#include <opencv2/core/mat.hpp>

#include "image-arrays/future.hpp"
#include "views/picture_pool.hpp"

namespace accelerated {
class Image;
}

namespace views {

struct FrameVisualizationData;

// Copies `source` into `m`, creating m like the source when it is empty. Both must then have
// the same size, channel count and element size (std::invalid_argument otherwise); host-memory
// copies are complete on return.
accelerated::Future copyToMat(accelerated::Image &source, cv::Mat &m);

// Makes the pictures the frame view draws on: the frame itself, stereo pairs side by side or
// stacked (by the `rot` setting), and depth as grey levels. Every made picture comes from a pool,
// so that a record keeps its picture while later frames reuse the working buffers; pictures
// follow their frames' sizes, and a new size or channel count replaces the pool. 8-bit pictures
// are made as 8-bit fixed point, the type of the engine's colour copies.
class DebugImageComposer {
 public:
  DebugImageComposer();
  ~DebugImageComposer();

  std::unique_ptr<FrameVisualizationData> prepareFrame(std::shared_ptr<accelerated::Image> image);

  // The two camera pictures must have one type, and the same height side by side or the same
  // width stacked (std::invalid_argument otherwise). `rotation` is taken modulo 4: 0 first camera
  // left, 1 first camera below, 2 first camera right, 3 first camera on top.
  std::unique_ptr<FrameVisualizationData> prepareStereoFrame(accelerated::Image &first,
                                                             accelerated::Image &second,
                                                             int rotation);

  // A frame given as features: its depth (one channel, may be empty) as grey levels of the
  // depth's size, value x depthScale x 63.75 saturated at 255, so that 4 distance units and more
  // are white; without depth a black picture of width x height. With `stereoLayout` the depth is
  // the first camera's picture beside a black second one of its size.
  std::unique_ptr<FrameVisualizationData> prepareDepthFrame(int width, int height,
                                                            const cv::Mat &depth, double depthScale,
                                                            bool stereoLayout, int rotation);

  // The shape of the last prepared picture; 0 x 0 with one 8-bit channel before the first.
  PictureShape lastPictureShape() const { return lastShape; }

  // Pictures made by the current pool.
  std::size_t poolSize() const { return pool.size(); }

 private:
  std::shared_ptr<accelerated::Image> blankPicture(int width, int height);

  PicturePool pool;
  PictureShape lastShape;
  // Depth as 8-bit grey and as four channels, reused from frame to frame.
  cv::Mat depthGrey;
  cv::Mat depthColour;
  // Black, four 8-bit channels, shared read-only by the records of frames without depth; a new
  // size makes a new one and the records keep the old.
  std::shared_ptr<accelerated::Image> blank;
};

}  // namespace views

#endif
