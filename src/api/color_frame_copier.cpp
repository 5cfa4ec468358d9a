/*
 * Makes RGBA copies of 8-bit frames in host memory. A frame is first wrapped as a fixed-point
 * view, then its size and channel count select a cached pool and swizzle, and the swizzle fills a
 * target from that pool. The cache and the warning flag persist between calls without a lock.
 */
#include "api/color_frame_copier.hpp"

#include <stdexcept>
#include <string>

#include "image-arrays/cpu/image.hpp"
#include "image-arrays/queue.hpp"
#include "image-arrays/standard_ops.hpp"
#include "util/logging.hpp"

namespace api {
namespace {

using DataType = accelerated::ImageTypeSpec::DataType;
constexpr int COPY_CHANNELS = 4;

// One character per output channel: a source channel, or the constant 1, which fixed point stores
// as 255. The length must match COPY_CHANNELS.
const char *swizzleFor(int channels) {
  switch (channels) {
    case 1:
      return "rrr1";
    case 3:
      return "rgb1";
    case 4:
      return "rgba";
  }
  throw std::invalid_argument("unsuppored number of channels " + std::to_string(channels));
}

// 8-bit frames are read as fixed point, the copies' type, so that no value is rescaled.
std::unique_ptr<accelerated::Image> asFixedPoint(accelerated::Image &frame) {
  // The storage test has to pass before the cast to a CPU image below.
  if (frame.storageType != accelerated::ImageTypeSpec::StorageType::CPU ||
      (frame.dataType != DataType::UINT8 && frame.dataType != DataType::UFIXED8)) {
    throw std::invalid_argument("colour copies need 8-bit frames in host memory");
  }
  accelerated::cpu::Image &cpu = accelerated::cpu::Image::castFrom(frame);
  // No pixels are copied, so the frame must outlive this view. Passing its row width on keeps
  // frames with padded rows readable.
  return accelerated::cpu::Image::createReference(frame.width, frame.height, frame.channels,
                                                  DataType::UFIXED8, cpu.getDataRaw(),
                                                  cpu.rowWidth);
}

}  // namespace

ColorFrameCopier::ColorFrameCopier(accelerated::Queue &queue,
                                   accelerated::Image::Factory &imageFactory,
                                   accelerated::operations::StandardFactory &operations)
    : queue(queue), imageFactory(imageFactory), operations(operations) {}

ColorFrameCopier::~ColorFrameCopier() = default;

// Entries stay for the copier's lifetime, and the returned reference remains valid because
// std::map does not move its elements on insertion.
ColorFrameCopier::Shape &ColorFrameCopier::shapeOf(const accelerated::Image &frame) {
  const ShapeKey key{frame.width, frame.height, frame.channels};
  const auto found = shapes.find(key);
  if (found != shapes.end()) return found->second;

  // An unsupported channel count throws here, before anything is added to the map.
  accelerated::operations::swizzle::Spec spec(swizzleFor(frame.channels));
  spec.factory = &operations;
  Shape shape;
  shape.swizzle = spec.build(imageFactory.getSpec(frame.channels, DataType::UFIXED8),
                             imageFactory.getSpec(COPY_CHANNELS, DataType::UFIXED8));
  accelerated::Image::Factory &factory = imageFactory;
  const int width = frame.width, height = frame.height;
  // The pool may create images long after this call, so the sides are captured by value and the
  // factory as the long-lived object, not through `this` or the frame.
  shape.pool = std::make_unique<util::ObjectPool<accelerated::Image>>(
      util::POOL_GROW_BY, util::POOL_MAX_SIZE, [&factory, width, height] {
        return factory.create(width, height, COPY_CHANNELS, DataType::UFIXED8);
      });
  return shapes.emplace(key, std::move(shape)).first->second;
}

std::shared_ptr<accelerated::Image> ColorFrameCopier::copy(accelerated::Image &frame) {
  std::unique_ptr<accelerated::Image> input = asFixedPoint(frame);
  Shape &shape = shapeOf(*input);
  std::shared_ptr<accelerated::Image> target = shape.pool->tryAcquire();
  if (!target) {
    // One flag serves all shapes, so after the first warning another shape running out stays
    // silent.
    if (!warnedPoolExhausted) {
      util::logWarn("all %zu pooled colour frames are held; making further ones unpooled",
                    shape.pool->size());
      warnedPoolExhausted = true;
    }
    target = imageFactory.create(frame.width, frame.height, COPY_CHANNELS, DataType::UFIXED8);
  }
  accelerated::operations::callUnary(shape.swizzle, *input, *target);
  // Pending work has to finish here: `input` is destroyed on return, and the caller may then reuse
  // the pixels it refers to.
  queue.processAll();
  return target;
}

}  // namespace api
