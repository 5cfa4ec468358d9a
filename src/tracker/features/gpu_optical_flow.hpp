#ifndef QUILVANE_TRACKER_FEATURES_GPU_OPTICAL_FLOW_HPP
#define QUILVANE_TRACKER_FEATURES_GPU_OPTICAL_FLOW_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "image-arrays/image.hpp"
#include "tracker/types/feature.hpp"

struct TrackerParameters;

namespace accelerated {
class Processor;
namespace operations {
class StandardFactory;
}
}  // namespace accelerated

namespace tracker {

class OpticalFlow;

// The steps of the GPU Lucas-Kanade flow, each a fragment shader run once per output pixel
// with one row per tracked point: per window row sums of the template's structure tensor, its
// inverse, per window row sums of gradient times intensity difference, the Gauss-Newton update
// of the target (the last iteration of a level also doubles the coordinates for the next finer
// level), and the 16-bit encoding of the final targets.
enum class GpuFlowStep { HESSIAN_SUM, HESSIAN_INVERSE, RESIDUAL_SUM, UPDATE, UPDATE_TO_FINER_LEVEL, ENCODE };

// The fragment shader body of one step for the window and thresholds of the settings.
std::string gpuFlowShader(GpuFlowStep step, const TrackerParameters &parameters);

// The values uploaded per point: template x, template y, target x, target y, at the scale of
// the top level 1 / 2^maxLevel. The target starts at `guesses` when given (the caller's
// initial flow), else at the template.
void encodeFlowStart(const cv::Point2f *points, const cv::Point2f *guesses, std::size_t count,
                     int maxLevel, std::vector<float> &upload);

// Reads the read-back result of `count` points, four bytes per point: x and y codes of 1/20
// pixel, little-endian 16-bit. A point whose codes both differ from 65535 becomes OK at its
// decoded position; the others keep their status and position.
void decodeFlowResult(const std::vector<std::uint8_t> &bytes, std::size_t count, cv::Point2f *to,
                      Feature::Status *status);

// The flow for image factories outside host memory (chosen by OpticalFlow::create): it reads
// the pyramids' level and gradient images and tracks at most maxTracks points per pass. Throws
// std::invalid_argument for settings it cannot run with; in this build it then stops the
// process with "no GPU support".
std::unique_ptr<OpticalFlow> createGpuOpticalFlow(
    accelerated::Processor &processor, accelerated::Image::Factory &imageFactory,
    accelerated::operations::StandardFactory &operationsFactory,
    const TrackerParameters &parameters);

}  // namespace tracker

#endif
