#ifndef QUILVANE_TRACKER_FEATURES_GPU_CORNER_RESPONSE_HPP
#define QUILVANE_TRACKER_FEATURES_GPU_CORNER_RESPONSE_HPP

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core/types.hpp>

#include "image-arrays/image.hpp"
#include "tracker/features/gpu_gftt_detector.hpp"

// The "GPU-GFTT" detector for image factories outside host memory: the corner response as a
// graph of image operations, and a reduction of each cell to its strongest pixel, of which
// only one small image is read back.
namespace tracker {

// Sizes of the reduction images: the width divided by each cell factor in turn, then the
// height, rounding up, so that cells cut by the right and bottom edges are kept.
std::vector<cv::Size> cellReductionSizes(int width, int height,
                                         const std::vector<int> &cellFactors);

// Candidates from the read-back image of columns x rows cells, four bytes per cell: the
// response level (0: no corner), then the column and row of the strongest pixel within the
// cell. Row-major cell order. Throws std::invalid_argument when `bytes` is too short.
void parseCellMaxima(const std::vector<std::uint8_t> &bytes, int columns, int rows, int cellSize,
                     std::vector<CornerCandidate> &candidates);

// Its detections are issued on the image library's processor and finish on `processor`; it
// asks frames to start detecting early (isAsync). In this build its construction stops the
// process with "no GPU support".
std::unique_ptr<FeatureDetector> createGpuMemoryGfttDetector(
    int width, int height, accelerated::Processor &processor,
    accelerated::Image::Factory &imageFactory,
    accelerated::operations::StandardFactory &operationsFactory,
    const TrackerParameters &parameters);

}  // namespace tracker

#endif
