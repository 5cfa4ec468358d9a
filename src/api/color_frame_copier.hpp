#ifndef QUILVANE_API_COLOR_FRAME_COPIER_HPP
#define QUILVANE_API_COLOR_FRAME_COPIER_HPP

#include <map>
#include <memory>
#include <tuple>

#include "image-arrays/function.hpp"
#include "image-arrays/image.hpp"
#include "util/allocator.hpp"

namespace accelerated {
class Queue;
namespace operations {
class StandardFactory;
}
}  // namespace accelerated

namespace api {

// RGBA copies of camera frames (four 8-bit channels, alpha 255), for the recorder and the
// debug views. Copies come from one pool per frame shape (size and channel count), each of up to
// 100 images; when they are all held, a copy of its own is made and a warning printed once.
//
// Runs on the frame inputs' thread, one call at a time; the queue, factory and operations must
// outlive the copier.
class ColorFrameCopier {
 public:
  ColorFrameCopier(accelerated::Queue &queue, accelerated::Image::Factory &imageFactory,
                   accelerated::operations::StandardFactory &operations);
  ~ColorFrameCopier();

  // The copy is complete on return (the queue is pumped). Frames of 1 (grey repeated into red,
  // green and blue), 3 or 4 channels of 8-bit data in host memory; others throw
  // std::invalid_argument ("unsuppored number of channels 2").
  std::shared_ptr<accelerated::Image> copy(accelerated::Image &frame);

 private:
  struct Shape {
    std::unique_ptr<util::ObjectPool<accelerated::Image>> pool;
    accelerated::operations::Function swizzle;
  };
  // Width, height, channels.
  using ShapeKey = std::tuple<int, int, int>;

  Shape &shapeOf(const accelerated::Image &frame);

  accelerated::Queue &queue;
  accelerated::Image::Factory &imageFactory;
  accelerated::operations::StandardFactory &operations;
  std::map<ShapeKey, Shape> shapes;
  bool warnedPoolExhausted = false;
};

}  // namespace api

#endif
