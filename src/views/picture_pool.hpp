#ifndef QUILVANE_VIEWS_PICTURE_POOL_HPP
#define QUILVANE_VIEWS_PICTURE_POOL_HPP

#include <cstddef>
#include <memory>
#include <string>

#include "image-arrays/image.hpp"
#include "util/allocator.hpp"

namespace views {

// Width, height, channel count and data type of a host-memory picture.
struct PictureShape {
  int width = 0;
  int height = 0;
  int channels = 1;
  accelerated::ImageTypeSpec::DataType dataType = accelerated::ImageTypeSpec::DataType::UINT8;

  static PictureShape of(const accelerated::Image &image);
  bool operator==(const PictureShape &other) const;
  bool operator!=(const PictureShape &other) const { return !(*this == other); }
};

// Host-memory pictures of one shape, handed out round robin and reused once nobody else holds
// them. A request for another shape replaces the pool: pictures still held stay valid with
// their holders, and nothing is ever copied between pictures of different shapes.
class PicturePool {
 public:
  // `purpose` names the pictures in the warning of a full pool ("debug pictures").
  explicit PicturePool(std::string purpose);
  ~PicturePool();

  // A picture of the shape that nobody else holds. While the pool's limit of
  // util::POOL_MAX_SIZE pictures are all held (by the frame records of held outputs), a picture
  // made outside the pool, with one warning per pool.
  std::shared_ptr<accelerated::Image> acquire(const PictureShape &shape);

  // Pictures made by the current pool.
  std::size_t size() const;

 private:
  const std::string purpose;
  const std::unique_ptr<accelerated::Image::Factory> factory;
  PictureShape shape;
  std::unique_ptr<util::ObjectPool<accelerated::Image>> pool;
};

}  // namespace views

#endif
