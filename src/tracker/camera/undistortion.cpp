#include "tracker/camera/undistortion.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "commandline/parameters.hpp"
#include "image-arrays/cpu/image.hpp"
#include "image-arrays/function.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/camera/gpu_operations.hpp"
#include "util/allocator.hpp"
#include "util/logging.hpp"

namespace tracker {
namespace {

using DataType = accelerated::ImageTypeSpec::DataType;
using StorageType = accelerated::ImageTypeSpec::StorageType;

// Round-off of the two camera mappings (and of calibrations stored in single precision) can
// put a source on the first row or column a hair below 0; such points still sample the edge
// pixel instead of turning black.
constexpr double EDGE_TOLERANCE = 1e-3;

// Main function of the GPU remap; the two camera functions are prepended.
const char *const SHADER_MAIN = R"(void main() {
    ivec2 coord = ivec2(v_texCoord * vec2(u_outSize));
    vec2 rectifiedPixel = vec2(coord);
    vec2 sourcePixel = rayToPixel(pixelToRay(rectifiedPixel));
    vec2 texCoord = (sourcePixel + vec2(0.5)) / vec2(textureSize(u_texture, 0));
    outValue = texture(u_texture, texCoord).r;
}
)";

bool isByteImage(const accelerated::Image &image) {
  return image.channels == 1 &&
         (image.dataType == DataType::UINT8 || image.dataType == DataType::UFIXED8);
}

class CpuUndistortOperation : public UndistortOperation {
 public:
  CpuUndistortOperation(int width, int height, std::shared_ptr<const Camera> targetCamera,
                        accelerated::Image::Factory &imageFactory,
                        accelerated::operations::StandardFactory &operationsFactory)
      : width(width),
        height(height),
        imageFactory(imageFactory),
        operationsFactory(operationsFactory),
        outputPool(util::POOL_GROW_BY, util::POOL_MAX_SIZE,
                   [&imageFactory, width, height] {
                     return imageFactory.create(width, height, 1, DataType::UFIXED8);
                   }),
        targetCamera(std::move(targetCamera)) {}

  Result apply(accelerated::Image &input, std::shared_ptr<const Camera> frameCamera) final {
    if (!frameCamera) throw std::invalid_argument("undistortion: frame without a camera");
    if (input.storageType != StorageType::CPU) applyOnGpu(input, frameCamera);
    if (input.width != width || input.height != height || !isByteImage(input))
      throw std::invalid_argument("undistortion: expected a one-channel 8-bit image of " +
                                  std::to_string(width) + "x" + std::to_string(height) + ", got " +
                                  std::to_string(input.channels) + " channel(s) of " +
                                  std::to_string(input.width) + "x" + std::to_string(input.height) +
                                  ", type " + std::to_string(int(input.dataType)));
    std::shared_ptr<accelerated::Image> output = outputPool.acquireOrMakeUnpooled(
        "undistorted images of one camera", util::HELD_BY_FRAME_RECORDS);
    if (frameCamera != mappedCamera) mapSources(frameCamera);
    remap(accelerated::cpu::Image::castFrom(input), accelerated::cpu::Image::castFrom(*output));
    return Result{targetCamera, output, accelerated::Future::instantlyResolved()};
  }

 private:
  // The bilinear sample of one output pixel: the top-left input pixel, the steps to its right
  // and lower neighbours (0 on the last column or row, so nothing outside the image is read)
  // and the single-precision weights. A negative column means no source.
  struct Source {
    std::int32_t column;
    std::int32_t row;
    std::int32_t columnStep;
    std::int32_t rowStep;
    float a;
    float b;
  };

  // Where the frame camera sees each target pixel's ray. Cameras never change, so the table
  // stays valid while frames come with the same camera object, and a frame with another camera
  // gets a new table.
  void mapSources(std::shared_ptr<const Camera> frameCamera) {
    sources.resize(std::size_t(width) * std::size_t(height));
    Source *source = sources.data();
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x, ++source) {
        Eigen::Vector3d ray;
        Eigen::Vector2d pixel;
        *source = Source{-1, 0, 0, 0, 0.0f, 0.0f};
        if (targetCamera->pixelToRay(Eigen::Vector2d(x, y), ray) &&
            frameCamera->rayToPixel(ray, pixel) && pixel.x() >= -EDGE_TOLERANCE &&
            pixel.x() < width && pixel.y() >= -EDGE_TOLERANCE && pixel.y() < height) {
          const float u = std::max(float(pixel.x()), 0.0f), v = std::max(float(pixel.y()), 0.0f);
          const int i = int(u), j = int(v);  // u, v >= 0: truncation is the floor
          *source = Source{
              i, j, i + 1 < width ? 1 : 0, j + 1 < height ? 1 : 0, u - float(i), v - float(j)};
        }
      }
    }
    mappedCamera = std::move(frameCamera);
  }

  void remap(const accelerated::cpu::Image &input, accelerated::cpu::Image &output) const {
    const std::uint8_t *in = input.getDataRaw();
    const std::size_t inStride = input.bytesPerRow();
    const Source *source = sources.data();
    for (int y = 0; y < height; ++y) {
      std::uint8_t *out = output.getDataRaw() + std::size_t(y) * output.bytesPerRow();
      for (int x = 0; x < width; ++x, ++source) {
        if (source->column < 0) {
          out[x] = 0;
          continue;
        }
        const std::uint8_t *top = in + std::size_t(source->row) * inStride + source->column;
        const std::uint8_t *bottom = top + source->rowStep * inStride;
        const float a = source->a, b = source->b;
        const float value = (1 - a) * (1 - b) * top[0] + a * (1 - b) * top[source->columnStep] +
                            (1 - a) * b * bottom[0] + a * b * bottom[source->columnStep];
        out[x] = std::uint8_t(std::min(value + 0.5f, 255.0f));
      }
    }
  }

  // Only a non-host image factory leads here, and this build has none: the GPU-only
  // operations stop the process.
  [[noreturn]] void applyOnGpu(accelerated::Image &input,
                               const std::shared_ptr<const Camera> &frameCamera) {
    if (!sourceCamera) {
      sourceCamera = frameCamera;
      const accelerated::ImageTypeSpec spec = imageFactory.getSpec(1, DataType::UFIXED8);
      if (spec.storageType != StorageType::CPU) {
        gpuFunction = createGpuShaderOperation(
            operationsFactory, undistortionShader(*targetCamera, *sourceCamera), {spec}, spec);
      }
    } else if (std::abs(sourceCamera->getFocalLength() - frameCamera->getFocalLength()) > 1e-6) {
      util::logWarn("Per-frame camera parameters ignored in GPU undistortion");
    }
    gpuOnlyImageOperation(input, 4);
    abortNoGpuSupport(input, 2);
  }

  const int width;
  const int height;
  accelerated::Image::Factory &imageFactory;
  accelerated::operations::StandardFactory &operationsFactory;
  util::ObjectPool<accelerated::Image> outputPool;
  std::shared_ptr<const Camera> mappedCamera;  // held, so its address cannot be reused
  std::vector<Source> sources;
  std::shared_ptr<const Camera> sourceCamera;
  const std::shared_ptr<const Camera> targetCamera;
  accelerated::operations::Function gpuFunction;
};

}  // namespace

UndistortOperation::~UndistortOperation() = default;

std::string undistortionShader(const Camera &targetCamera, const Camera &frameCamera) {
  return targetCamera.pixelToRayGlsl() + "\n" + frameCamera.rayToPixelGlsl() + "\n" + SHADER_MAIN;
}

std::unique_ptr<UndistortOperation> createUndistortion(
    int width, int height, std::shared_ptr<const Camera> targetCamera,
    accelerated::Image::Factory &imageFactory,
    accelerated::operations::StandardFactory &operationsFactory,
    const TrackerParameters &parameters) {
  if (!parameters.useRectification) return nullptr;
  return std::make_unique<CpuUndistortOperation>(width, height, std::move(targetCamera),
                                                 imageFactory, operationsFactory);
}

std::unique_ptr<UndistortOperation> createRectifyingUndistortion(
    int width, int height, accelerated::Image::Factory &imageFactory,
    accelerated::operations::StandardFactory &operationsFactory,
    const TrackerParameters &parameters, float focalLength) {
  if (!parameters.useRectification) return nullptr;
  CameraIntrinsics intrinsics;
  intrinsics.focalLengthX = intrinsics.focalLengthY = focalLength * parameters.rectificationZoom;
  intrinsics.principalPointX = float(width) * 0.5f;
  intrinsics.principalPointY = float(height) * 0.5f;
  intrinsics.model = CameraModel::PINHOLE;
  std::shared_ptr<const Camera> target = buildPinholeCamera(intrinsics, width, height);
  return createUndistortion(width, height, std::move(target), imageFactory, operationsFactory,
                            parameters);
}

}  // namespace tracker
