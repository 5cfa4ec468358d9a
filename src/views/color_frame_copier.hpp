#ifndef QUILVANE_VIEWS_COLOR_FRAME_COPIER_HPP
#define QUILVANE_VIEWS_COLOR_FRAME_COPIER_HPP

#include <memory>

#include "image-arrays/function.hpp"
#include "views/picture_pool.hpp"

namespace accelerated {
class Image;
class Queue;
namespace operations {
class StandardFactory;
}
}  // namespace accelerated

namespace views {

// Makes the RGBA copies of input frames that are recorded and drawn: four channels of 8-bit
// fixed point, grey repeated into red, green and blue, a missing alpha full. Copies come from a
// pool and are reused once nobody holds them; a frame of another size or channel count than the
// one before gets a new pool (and operation) instead of being written into buffers of another
// shape. The copier, the factory and the queue are used by one thread at a time.
class ColorFrameCopier {
 public:
  // The copy runs as an operation of `operations`, whose tasks go to `queue`; the copier pumps
  // the queue so that each copy is complete on return. Both must outlive the copier.
  ColorFrameCopier(accelerated::operations::StandardFactory &operations, accelerated::Queue &queue);
  ~ColorFrameCopier();

  // A copy of `frame` (1, 3 or 4 channels of 8-bit data, plain or fixed point);
  // std::invalid_argument ("unsuppored number of channels N", or the data type) otherwise. While
  // all the pool's copies are held, a copy made outside the pool (PicturePool::acquire).
  std::shared_ptr<accelerated::Image> copy(accelerated::Image &frame);

 private:
  accelerated::operations::StandardFactory &operations;
  accelerated::Queue &queue;
  PicturePool pool;
  // The operation for the channel count it was built for (0: none yet).
  int operationChannels = 0;
  accelerated::operations::Function operation;
};

}  // namespace views

#endif
