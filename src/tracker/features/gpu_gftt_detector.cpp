/*
 * Finds corners in host memory by taking the strongest response of each grid cell, and supplies
 * the ordering and view helpers that the GPU memory variant uses as well. A detection first marks
 * the cells that tracked points already cover, computes the response where it is still needed,
 * picks one candidate per searched cell, sorts by strength and thins by distance. The cell flags
 * tie these steps together: they must be made and read for the same image size. The factory's
 * storage type decides which variant is built.
 */
#include "tracker/features/gpu_gftt_detector.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "commandline/parameters.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "tracker/features/gpu_corner_response.hpp"
#include "tracker/types/image.hpp"

namespace tracker {

const cv::Mat &CpuCornerResponse::compute(const cv::Mat &frame) {
  // create allocates again only when the frame size changes. The returned reference is to this
  // shared buffer, so the next compute overwrites it.
  response.create(frame.size(), CV_32FC1);
  minEigenResponse.compute(frame, parameters.gfttBlockSize, cv::Rect(0, 0, frame.cols, frame.rows),
                           response);
  return response;
}

const cv::Mat &CpuCornerResponse::compute(const cv::Mat &frame,
                                          const std::vector<cv::Rect> &regions) {
  response.create(frame.size(), CV_32FC1);
  // Clears what an earlier frame left behind, so pixels outside the regions read as 0.
  response.setTo(cv::Scalar::all(0));
  for (const cv::Rect &region : regions) {
    minEigenResponse.compute(frame, parameters.gfttBlockSize, region, response);
  }
  return response;
}

void CpuCornerResponse::visualize(cv::Mat &target) {
  // No response has been computed yet, so the view is black.
  if (response.empty()) {
    target.setTo(cv::Scalar::all(0));
    return;
  }
  // The factor makes weak responses visible: 1/4096 maps to grey level 1, and values from about
  // 1/16 upward saturate at 255.
  response.convertTo(visualization, CV_8U, 4096.0, 0.0);
  cv::cvtColor(visualization, target, cv::COLOR_GRAY2RGBA);
}

CellMaxima::CellMaxima(const TrackerParameters &parameters) : parameters(parameters) {
  // The fraction is dropped before the choice: 31.9 counts as 31 and gives cells of 4 * 4 = 16,
  // while 32 gives 4 * 4 * 2 = 32. From a distance of 8 upward a cell is never wider than the
  // distance; below that it stays at 8.
  const int d = static_cast<int>(parameters.gfttMinDistance);
  cellFactors = d > 31 ? std::vector<int>{4, 4, 2} : d > 15 ? std::vector<int>{4, 4}
                                                            : std::vector<int>{4, 2};
  cellSize = 1;
  for (int factor : cellFactors) cellSize *= factor;
}

namespace {

// Largest value of a cell whose width is a multiple of 4.
float cellMaximum(const cv::Mat &response, int x0, int y0, int size) {
  // Starts at the lowest finite float so that negative responses can win too. The loads take four
  // pixels at a time and stay inside the cell because its width is a multiple of 4.
  cv::v_float32x4 best = cv::v_setall_f32(-std::numeric_limits<float>::max());
  for (int y = y0; y < y0 + size; ++y) {
    const float *row = response.ptr<float>(y);
    for (int x = x0; x < x0 + size; x += 4) best = cv::v_max(best, cv::v_load(row + x));
  }
  return cv::v_reduce_max(best);
}

// First pixel of the cell, in row-major order, that holds the value.
cv::Point firstPixelOf(const cv::Mat &response, int x0, int y0, int size, float value) {
  const cv::v_float32x4 wanted = cv::v_setall_f32(value);
  for (int y = y0; y < y0 + size; ++y) {
    const float *row = response.ptr<float>(y);
    for (int x = x0; x < x0 + size; x += 4) {
      // Bit k of the mask stands for pixel x + k, so the lowest set bit is the leftmost match: a
      // mask of binary 1100 gives x + 2.
      const int hits = cv::v_signmask(cv::v_load(row + x) == wanted);
      if (hits != 0) return {x + __builtin_ctz(unsigned(hits)), y};
    }
  }
  // Reached when no pixel equals the value; the result still lies inside the cell.
  return {x0, y0};
}

}  // namespace

// Writes one flag per whole cell in row-major order, 1 for search and 0 for skip, and returns
// whether a cell was skipped. With a minDistance of 0 or less the thinning rejects nothing by
// distance, so no cell may be skipped.
bool CellMaxima::markSearchedCells(cv::Size size, const std::vector<cv::Point2f> &existing,
                                   int minDistance, std::vector<std::uint8_t> &searched) const {
  const int c = cellSize;
  const int columns = size.width / c, rows = size.height / c;
  searched.assign(std::size_t(columns) * std::size_t(rows), 1);
  if (minDistance <= 0) return false;
  // Strictly inside the disc, with room for the float rounding of the thinning's own test.
  const double limit = double(minDistance) * minDistance * (1.0 - 1e-5);
  bool leftOut = false;
  for (const cv::Point2f &e : existing) {
    // Such a point rejects nothing in the thinning, and converting its cell index to int would be
    // undefined.
    if (!std::isfinite(e.x) || !std::isfinite(e.y)) continue;
    // Limits the work to cells the disc can touch, clamped to the grid. For a point at (20, 20),
    // minDistance 10 and cells of 8, columns 1 to 3 are tried. Cell 2 spans 16..23, at most 4 away
    // per axis, so 16 + 16 = 32 is below 99.999 and it is skipped; cell 1 starts 12 away and stays
    // searched.
    const int i0 = std::max(0, int(std::floor((e.x - minDistance) / c)));
    const int i1 = std::min(columns - 1, int(std::floor((e.x + minDistance) / c)));
    const int j0 = std::max(0, int(std::floor((e.y - minDistance) / c)));
    const int j1 = std::min(rows - 1, int(std::floor((e.y + minDistance) / c)));
    for (int j = j0; j <= j1; ++j) {
      // The farthest pixel of the cell from the point, along each axis: the disc is convex, so
      // a cell whose corner pixels lie inside it lies inside it whole.
      const double dy = std::max(std::abs(j * c - double(e.y)), std::abs(j * c + c - 1 - double(e.y)));
      for (int i = i0; i <= i1; ++i) {
        const double dx =
            std::max(std::abs(i * c - double(e.x)), std::abs(i * c + c - 1 - double(e.x)));
        std::uint8_t &flag = searched[std::size_t(j) * std::size_t(columns) + std::size_t(i)];
        if (flag && dx * dx + dy * dy < limit) {
          flag = 0;
          leftOut = true;
        }
      }
    }
  }
  return leftOut;
}

// Joins neighbouring searched cells of a row into one rectangle, but never across rows. With cells
// of 8, the flags 1 1 0 1 give a rectangle 16 wide at x 0 and one 8 wide at x 24.
void CellMaxima::searchedRegions(cv::Size size, const std::vector<std::uint8_t> &searched,
                                 std::vector<cv::Rect> &regions) const {
  const int c = cellSize;
  const int columns = size.width / c, rows = size.height / c;
  regions.clear();
  for (int j = 0; j < rows; ++j) {
    const std::uint8_t *row = searched.data() + std::size_t(j) * std::size_t(columns);
    for (int i = 0; i < columns;) {
      if (!row[i]) {
        ++i;
        continue;
      }
      const int start = i;
      while (i < columns && row[i]) ++i;
      regions.emplace_back(start * c, j * c, (i - start) * c, c);
    }
  }
}

// Visits whole cells only: a width of 650 with cells of 8 gives 81 columns, and the last 2 pixels
// yield no candidate. A null `searched` means that no cell is skipped.
void CellMaxima::find(const cv::Mat &response, std::vector<CornerCandidate> &candidates,
                      const std::vector<std::uint8_t> *searched) const {
  CV_Assert(response.type() == CV_32FC1);
  candidates.clear();
  const int c = cellSize;
  const float minResponse = parameters.gfttMinResponse;
  const std::uint8_t *flag = searched ? searched->data() : nullptr;
  // Scaling by 16 is exact, so the first scaled maximum is the first pixel holding the cell's
  // largest response; vector passes find both.
  for (int y0 = 0; y0 + c <= response.rows; y0 += c) {
    for (int x0 = 0; x0 + c <= response.cols; x0 += c) {
      // The flag pointer advances once per visited cell, skipped or not, which keeps it in step
      // with the row-major order of markSearchedCells.
      if (flag && !*flag++) continue;
      const float best = cellMaximum(response, x0, y0, c);
      if (16.f * best > minResponse) {
        const cv::Point at = firstPixelOf(response, x0, y0, c, best);
        candidates.push_back({float(at.x), float(at.y), 16.f * best});
      }
    }
  }
}

void orderStrongestFirst(std::vector<CornerCandidate> &candidates, std::vector<cv::Point2f> &out) {
  // Stable: equal responses keep row-major cell order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const CornerCandidate &a, const CornerCandidate &b) {
                     // Must stay a strict comparison: with >= equal elements would each precede
                     // the other, which the sort does not allow. Strongest first matters because
                     // selectByMinDistance lets earlier points suppress later ones.
                     return a.response > b.response;
                   });
  out.clear();
  out.reserve(candidates.size());
  for (const CornerCandidate &candidate : candidates) out.emplace_back(candidate.x, candidate.y);
}

void prepareResponseView(cv::Mat &target, int width, int height) {
  // Only an empty target is allocated here; one that already has pixels must match exactly, so a
  // caller's buffer is never replaced silently.
  if (target.empty()) target.create(height, width, CV_8UC4);
  if (target.rows != height || target.cols != width || target.type() != CV_8UC4) {
    throw std::invalid_argument("corner response view needs an 8-bit RGBA target of " +
                                std::to_string(width) + "x" + std::to_string(height));
  }
}

namespace {

// Works entirely within the calling thread. The response, flags, regions and candidates are
// members so that their memory is reused from frame to frame.
class GpuGfttDetector : public FeatureDetector {
 public:
  using Candidate = CornerCandidate;

  GpuGfttDetector(int width, int height, const TrackerParameters &parameters)
      : FeatureDetector(parameters),
        width(width),
        height(height),
        cornerResponse(parameters),
        cellMaxima(parameters) {}

  void detect(TrackerImage &frame, std::vector<cv::Point2f> &out,
              const std::vector<cv::Point2f> &existing, int minDistance) final {
    detectOn(frame.getImage(), out, existing, minDistance);
  }

  accelerated::Future detectAsync(accelerated::Image &frame, std::vector<cv::Point2f> &out,
                                  const std::vector<cv::Point2f> &existing, int minDistance) final {
    detectOn(frame, out, existing, minDistance);
    // The corners are already in `out` at this point, so there is nothing left to wait for.
    return accelerated::Future::instantlyResolved();
  }

  void visualize(cv::Mat &target) final {
    prepareResponseView(target, width, height);
    cornerResponse.visualize(target);
  }

 private:
  void detectOn(accelerated::Image &frame, std::vector<cv::Point2f> &out,
                const std::vector<cv::Point2f> &existing, int minDistance) {
    const cv::Mat grey = accelerated::opencv::ref(frame);
    // Cells wholly within the minimum distance of a tracked point cannot give a corner that
    // the thinning keeps: their response is not needed.
    if (cellMaxima.markSearchedCells(grey.size(), existing, minDistance, searchedCells)) {
      cellMaxima.searchedRegions(grey.size(), searchedCells, searchedRegions);
      // The flags go to find as well, because the zeros outside the regions would count as
      // candidates if gfttMinResponse were negative.
      cellMaxima.find(cornerResponse.compute(grey, searchedRegions), candidates, &searchedCells);
    } else {
      cellMaxima.find(cornerResponse.compute(grey), candidates);
    }
    orderStrongestFirst(candidates, out);
    // Without a minimum distance every candidate stays, beyond maxTracks.
    if (minDistance > 0) selectByMinDistance(out, existing, minDistance);
  }

  const int width;
  const int height;
  CpuCornerResponse cornerResponse;
  CellMaxima cellMaxima;
  std::vector<Candidate> candidates;
  std::vector<std::uint8_t> searchedCells;
  std::vector<cv::Rect> searchedRegions;
};

}  // namespace

std::unique_ptr<FeatureDetector> createGpuGfttDetector(
    int width, int height, accelerated::Processor &processor,
    accelerated::Image::Factory &imageFactory,
    accelerated::operations::StandardFactory &operationsFactory,
    const TrackerParameters &parameters) {
  // The spec is requested only to learn where this factory keeps its images; no image is created
  // here.
  const accelerated::ImageTypeSpec spec = imageFactory.getSpec<std::uint8_t, 1>();
  if (spec.storageType != accelerated::ImageTypeSpec::StorageType::CPU) {
    return createGpuMemoryGfttDetector(width, height, processor, imageFactory, operationsFactory,
                                       parameters);
  }
  return std::make_unique<GpuGfttDetector>(width, height, parameters);
}

}  // namespace tracker
