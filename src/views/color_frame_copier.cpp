/*
 * Converts 8-bit frames of 1, 3 or 4 channels into four-channel pictures taken from a pool. A call
 * to copy() checks the frame, presents plain bytes as fixed point, acquires a picture, runs a
 * swizzle operation into it and pumps the queue before returning. The operation is kept between
 * calls and rebuilt when the channel count changes.
 */
#include "views/color_frame_copier.hpp"

#include <stdexcept>
#include <string>

#include "image-arrays/cpu/image.hpp"
#include "image-arrays/queue.hpp"
#include "image-arrays/standard_ops.hpp"

namespace views {

namespace {

using DataType = accelerated::ImageTypeSpec::DataType;

constexpr int COPY_CHANNELS = 4;

// One character per output channel: a letter picks a source channel, 1 is the constant. A grey
// pixel of 200 becomes 200, 200, 200, 255.
const char *swizzleFor(int channels) {
  switch (channels) {
    case 1:
      return "rrr1";
    case 3:
      return "rgb1";
    case 4:
      return "rgba";
    default:
      throw std::invalid_argument("unsuppored number of channels " + std::to_string(channels));
  }
}

}  // namespace

ColorFrameCopier::ColorFrameCopier(accelerated::operations::StandardFactory &operations,
                                   accelerated::Queue &queue)
    : operations(operations), queue(queue), pool("colour copies of frames") {}

ColorFrameCopier::~ColorFrameCopier() = default;

std::shared_ptr<accelerated::Image> ColorFrameCopier::copy(accelerated::Image &frame) {
  const char *swizzle = swizzleFor(frame.channels);
  if (frame.dataType != DataType::UFIXED8 && frame.dataType != DataType::UINT8) {
    throw std::invalid_argument("colour copies need 8-bit frames, not data type " +
                                std::to_string(int(frame.dataType)));
  }
  // Plain 8-bit pixels are read as the fixed-point values they stand for (0 ... 255 as 0 ... 1),
  // so that the constant 1 of the swizzle is full intensity.
  std::unique_ptr<accelerated::cpu::Image> fixedPointView;
  // May point into fixedPointView, which therefore has to stay alive until processAll() has run
  // the operation.
  accelerated::Image *input = &frame;
  if (frame.dataType == DataType::UINT8) {
    accelerated::cpu::Image &pixels = accelerated::cpu::Image::castFrom(frame);
    fixedPointView = accelerated::cpu::Image::createReference(frame.width, frame.height,
                                                              frame.channels, DataType::UFIXED8,
                                                              pixels.getDataRaw(), pixels.rowWidth);
    input = fixedPointView.get();
  }

  const PictureShape shape{frame.width, frame.height, COPY_CHANNELS, DataType::UFIXED8};
  std::shared_ptr<accelerated::Image> copy = pool.acquire(shape);
  // The channel count is a sufficient key: the input type is UFIXED8 by now and the output spec is
  // constant.
  if (operationChannels != frame.channels) {
    accelerated::operations::swizzle::Spec spec(swizzle);
    spec.factory = &operations;
    operation = spec.build(accelerated::cpu::Image::getSpec(frame.channels, DataType::UFIXED8),
                           accelerated::cpu::Image::getSpec(COPY_CHANNELS, DataType::UFIXED8));
    // Set after the build, so that a build that throws is tried again on the next frame.
    operationChannels = frame.channels;
  }
  accelerated::operations::callUnary(operation, *input, *copy);
  queue.processAll();
  return copy;
}

}  // namespace views
