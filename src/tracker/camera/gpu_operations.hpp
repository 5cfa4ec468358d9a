#ifndef QUILVANE_TRACKER_CAMERA_GPU_OPERATIONS_HPP
#define QUILVANE_TRACKER_CAMERA_GPU_OPERATIONS_HPP

#include <string>
#include <vector>

#include "image-arrays/function.hpp"
#include "image-arrays/image.hpp"

namespace accelerated {
namespace operations {
class StandardFactory;
}
}  // namespace accelerated

// The GPU-only operations of the tracker's GPU branches. This build has no GPU back end: the
// branches that would call these are reached only with a non-host image factory, and each
// of them stops the process with "Quilvane ERROR: no GPU support".
namespace tracker {

// Would build an image operation from a fragment shader body.
[[noreturn]] accelerated::operations::Function createGpuShaderOperation(
    accelerated::operations::StandardFactory &operationsFactory, const std::string &fragmentShader,
    const std::vector<accelerated::ImageTypeSpec> &inputs,
    const accelerated::ImageTypeSpec &output);

// Would set per-image GPU sampling settings.
[[noreturn]] void gpuOnlyImageOperation(accelerated::Image &image, int mode);
[[noreturn]] void abortNoGpuSupport(accelerated::Image &image, int mode);

}  // namespace tracker

#endif
