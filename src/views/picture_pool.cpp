/*
 * Hands out images from one pool at a time and swaps that pool when a request names another shape.
 * The pool is built on the first request, so size() is 0 until then.
 */
#include "views/picture_pool.hpp"

#include <utility>

#include "image-arrays/cpu/image.hpp"

namespace views {

PictureShape PictureShape::of(const accelerated::Image &image) {
  return PictureShape{image.width, image.height, image.channels, image.dataType};
}

bool PictureShape::operator==(const PictureShape &other) const {
  return width == other.width && height == other.height && channels == other.channels &&
         dataType == other.dataType;
}

PicturePool::PicturePool(std::string purpose)
    : purpose(std::move(purpose)), factory(accelerated::cpu::Image::createFactory()) {}
PicturePool::~PicturePool() = default;

std::shared_ptr<accelerated::Image> PicturePool::acquire(const PictureShape &requested) {
  if (!pool || requested != shape) {
    shape = requested;
    // The callback holds a raw factory pointer and its own copy of the shape. The factory member
    // is declared before the pool, so it is destroyed after it and the pointer outlives the
    // callback.
    accelerated::Image::Factory *madeBy = factory.get();
    pool = std::make_unique<util::ObjectPool<accelerated::Image>>(
        util::POOL_GROW_BY, util::POOL_MAX_SIZE, [madeBy, requested] {
          return madeBy->create(requested.width, requested.height, requested.channels,
                                requested.dataType);
        });
  }
  return pool->acquireOrMakeUnpooled(purpose.c_str(), util::HELD_BY_FRAME_RECORDS);
}

std::size_t PicturePool::size() const {
  return pool ? pool->size() : 0;
}

}  // namespace views
