/*
 * Stops the process from each of the three GPU entry points, whose arguments go unused. The shared
 * helper never returns, so the function with a result type needs no return statement.
 */
#include "tracker/camera/gpu_operations.hpp"

#include "util/logging.hpp"

namespace tracker {
namespace {

[[noreturn]] void stopWithoutGpu() {
  util::fatal("%s", "no GPU support");
}

}  // namespace

accelerated::operations::Function createGpuShaderOperation(
    accelerated::operations::StandardFactory &, const std::string &,
    const std::vector<accelerated::ImageTypeSpec> &, const accelerated::ImageTypeSpec &) {
  stopWithoutGpu();
}

void gpuOnlyImageOperation(accelerated::Image &, int) {
  stopWithoutGpu();
}

void abortNoGpuSupport(accelerated::Image &, int) {
  stopWithoutGpu();
}

}  // namespace tracker
