#ifndef QUILVANE_TRACKER_FEATURES_GPU_GFTT_DETECTOR_HPP
#define QUILVANE_TRACKER_FEATURES_GPU_GFTT_DETECTOR_HPP

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "tracker/features/feature_detector.hpp"
#include "tracker/features/min_eigen_response.hpp"

namespace tracker {

// The strongest pixel of one cell; x and y are whole pixels, response is 16 times the minimum
// eigenvalue (used only for ordering).
struct CornerCandidate {
  float x;
  float y;
  float response;
};

// Minimum-eigenvalue corner response (block gfttBlockSize, Sobel aperture 3, reflect-101
// border) of 8-bit grey frames, as cv::cornerMinEigenVal gives it (to float rounding).
class CpuCornerResponse {
 public:
  explicit CpuCornerResponse(const TrackerParameters &parameters) : parameters(parameters) {}

  // One 32-bit float channel of the frame's size, valid until the next call.
  const cv::Mat &compute(const cv::Mat &frame);
  // The same, computed only inside `regions` and zero elsewhere.
  const cv::Mat &compute(const cv::Mat &frame, const std::vector<cv::Rect> &regions);
  // Draws the latest response as opaque grey into an 8-bit RGBA matrix of the frame's size,
  // white where the eigenvalue reaches 255 / 4096; black before the first compute.
  void visualize(cv::Mat &target);

 private:
  const TrackerParameters &parameters;
  MinEigenResponse minEigenResponse;
  cv::Mat response;
  cv::Mat visualization;
};

// Square cells of 8, 16 or 32 pixels chosen from gfttMinDistance (not scaled by image size).
class CellMaxima {
 public:
  explicit CellMaxima(const TrackerParameters &parameters);

  int getCellSize() const { return cellSize; }
  // The cell size as the product of the steps that reduce a cell to one pixel on the GPU.
  const std::vector<int> &getCellFactors() const { return cellFactors; }
  // Flags (row-major, one per whole cell of a frame of `size`) the cells worth searching when
  // the candidates are then thinned by minDistance from `existing` (selectByMinDistance): all
  // but those wholly closer than minDistance to one existing point, whose candidate would be
  // dropped. Returns whether any cell is left out.
  bool markSearchedCells(cv::Size size, const std::vector<cv::Point2f> &existing,
                         int minDistance, std::vector<std::uint8_t> &searched) const;
  // The rectangles of the runs of searched cells, row of cells by row of cells.
  void searchedRegions(cv::Size size, const std::vector<std::uint8_t> &searched,
                       std::vector<cv::Rect> &regions) const;
  // Replaces `candidates` with the first maximum (row-major) of each whole cell, in row-major
  // cell order; cells with no scaled response above gfttMinResponse give none, and the partial
  // cells at the right and bottom edges are never searched. With `searched`, only the flagged
  // cells are.
  void find(const cv::Mat &response, std::vector<CornerCandidate> &candidates,
            const std::vector<std::uint8_t> *searched = nullptr) const;

 private:
  const TrackerParameters &parameters;
  std::vector<int> cellFactors;
  int cellSize;
};

// Replaces `out` with the points of the candidates, strongest first; equal responses keep
// their order.
void orderStrongestFirst(std::vector<CornerCandidate> &candidates, std::vector<cv::Point2f> &out);

// Makes an empty target an 8-bit RGBA matrix of the frame size; throws std::invalid_argument
// for a target of another size or type.
void prepareResponseView(cv::Mat &target, int width, int height);

// The "GPU-GFTT" detector: corner response, one candidate per cell, strongest first (stable),
// thinned by minimum distance. With a host-memory image factory it runs on the calling thread;
// otherwise it is the GPU variant, which stops the process with "no GPU support" in this build.
std::unique_ptr<FeatureDetector> createGpuGfttDetector(
    int width, int height, accelerated::Processor &processor,
    accelerated::Image::Factory &imageFactory,
    accelerated::operations::StandardFactory &operationsFactory,
    const TrackerParameters &parameters);

}  // namespace tracker

#endif
