/*
 * Detects corners with a chain of image operations, so that one small image per frame has to come
 * back to host memory. A frame passes through gradients, a block-averaged tensor and a response
 * image, which is then shrunk to one pixel per cell and read back as bytes. Two tasks on the
 * processor follow: the first parses the bytes into candidates, the second orders and thins them
 * into the caller's vector. The images, the read-back buffer and the candidate list are reused by
 * each detection, so one must finish before the next starts.
 */
#include "tracker/features/gpu_corner_response.hpp"

#include <functional>
#include <stdexcept>
#include <string>

#include "commandline/parameters.hpp"
#include "image-arrays/function.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "image-arrays/queue.hpp"
#include "tracker/camera/gpu_operations.hpp"
#include "tracker/features/operation_builders.hpp"
#include "tracker/types/image.hpp"

namespace tracker {
namespace {

using Byte = accelerated::FixedPoint<std::uint8_t>;
namespace ops = accelerated::operations;

// Sobel derivatives of the 0..1 intensities, scaled into 16-bit integers.
constexpr double SOBEL_SCALE = 100;

// Minimum-eigenvalue corner response: Sobel gradients, their structure tensor averaged over
// gfttBlockSize x gfttBlockSize pixels, and its smaller eigenvalue.
class GpuCornerResponse {
 public:
  // Operations and images are built once for a fixed frame size, and compute then only issues
  // them. A full black-to-white step gives a Sobel sum of 4, stored as 4 * 100 = 400, well within
  // 16 bits.
  GpuCornerResponse(int width, int height, accelerated::Image::Factory &imageFactory,
                    ops::StandardFactory &operationsFactory, const TrackerParameters &parameters) {
    const accelerated::ImageTypeSpec frameSpec = imageFactory.getSpec<Byte, 1>();
    const accelerated::ImageTypeSpec gradientSpec = imageFactory.getSpec<std::int16_t, 1>();
    gradientX = imageFactory.create<std::int16_t, 1>(width, height);
    gradientY = imageFactory.create<std::int16_t, 1>(width, height);
    sobelX = buildMirroredConvolution(operationsFactory, {{-1, 0, 1}, {-2, 0, 2}, {-1, 0, 1}},
                                      SOBEL_SCALE, frameSpec, gradientSpec);
    sobelY = buildMirroredConvolution(operationsFactory, {{-1, -2, -1}, {0, 0, 0}, {1, 2, 1}},
                                      SOBEL_SCALE, frameSpec, gradientSpec);

    const accelerated::ImageTypeSpec tensorSpec = imageFactory.getSpec<std::int16_t, 4>();
    tensorImage = imageFactory.create<std::int16_t, 4>(width, height);
    tensorOp = createGpuShaderOperation(operationsFactory, "", {gradientSpec, gradientSpec},
                                        tensorSpec);

    const int block = parameters.gfttBlockSize;
    // Applied once per pass, so the two passes together weigh a pixel by 1 / block², for example
    // 1/3 * 1/3 = 1/9 for a block of 3. The division relies on a block size of at least 1, which
    // validateDetectionSettings enforces.
    const double blockWeight = float(1.0 / block);
    boxTemp = imageFactory.create<std::int16_t, 4>(width, height);
    // The square average is split into a row pass and a column pass, which takes 2 * block samples
    // per pixel instead of block * block.
    boxRowOp = buildMirroredConvolution(operationsFactory, {std::vector<double>(block, 1.0)},
                                        blockWeight, tensorSpec, tensorSpec);
    boxColumnOp = buildMirroredConvolution(
        operationsFactory, std::vector<std::vector<double>>(block, {1.0}), blockWeight,
        tensorSpec, tensorSpec);

    responseImage = imageFactory.create<float, 1>(width, height);
    minEigenvalueOp = createGpuShaderOperation(operationsFactory, "", {tensorSpec},
                                               imageFactory.getSpec<float, 1>());
  }

  // Issues the operations; the result is valid once they have run.
  accelerated::Image &compute(accelerated::Image &frame) {
    ops::callUnary(sobelX, frame, *gradientX);
    ops::callUnary(sobelY, frame, *gradientY);
    // The order of the calls matters because each step reads what an earlier one wrote.
    // tensorImage is used twice: it holds the raw tensor here and the averaged one after the
    // column pass, with boxTemp between them so that no pass reads the image it writes.
    ops::callBinary(tensorOp, *gradientX, *gradientY, *tensorImage);
    ops::callUnary(boxRowOp, *tensorImage, *boxTemp);
    ops::callUnary(boxColumnOp, *boxTemp, *tensorImage);
    ops::callUnary(minEigenvalueOp, *tensorImage, *responseImage);
    // The reference is to a member image that the next call overwrites.
    return *responseImage;
  }

  // Draws the latest response into the four-channel target as opaque grey, 1.0 being white.
  std::function<void()> createVisualizer(accelerated::Image &target,
                                         ops::StandardFactory &operationsFactory) {
    // The matrix has one row per output channel: a response of 0.25 becomes (0.25, 0.25, 0.25, 1),
    // the last value coming from the constant term.
    const ops::Function grey = buildPixelwiseAffine(
        operationsFactory, {{1}, {1}, {1}, {0}}, {0, 0, 0, 1}, *responseImage, target);
    // The returned function keeps a reference to the target and a pointer to this object, so both
    // must outlive it.
    return [this, grey, &target] { ops::callUnary(grey, *responseImage, target); };
  }

 private:
  ops::Function sobelX;
  ops::Function sobelY;
  std::shared_ptr<accelerated::Image> gradientX;
  std::shared_ptr<accelerated::Image> gradientY;
  ops::Function tensorOp;
  std::shared_ptr<accelerated::Image> tensorImage;  // four 16-bit channels
  ops::Function boxRowOp;
  ops::Function boxColumnOp;
  std::shared_ptr<accelerated::Image> boxTemp;
  ops::Function minEigenvalueOp;
  std::shared_ptr<accelerated::Image> responseImage;
};

// Reduces the response to one pixel per cell, first along rows by each cell factor, then
// along columns, each step keeping the strongest value of a group and its offset.
class GpuCellMaxima {
 public:
  // Needs at least one cell factor, because the read-back is built from the last reduction image.
  // CellMaxima supplies two or three.
  GpuCellMaxima(int width, int height, const std::vector<int> &cellFactors,
                accelerated::Image::Factory &imageFactory, ops::StandardFactory &operationsFactory)
      : cellSize(productOf(cellFactors)) {
    accelerated::ImageTypeSpec previous = imageFactory.getSpec<float, 1>();
    const accelerated::ImageTypeSpec reduced = imageFactory.getSpec<std::uint16_t, 4>();
    for (const cv::Size &size : cellReductionSizes(width, height, cellFactors)) {
      reductionImages.push_back(imageFactory.create<std::uint16_t, 4>(size.width, size.height));
      reductionOps.push_back(createGpuShaderOperation(operationsFactory, "", {previous}, reduced));
      // The first reduction reads the one-channel float response, the later ones read the
      // four-channel output of the step before.
      previous = reduced;
    }
    const accelerated::Image &last = *reductionImages.back();
    readbackImage = imageFactory.create<Byte, 4>(last.width, last.height);
    // The response level to a byte (at the single-precision 0.001), the offsets unchanged.
    const double level = 0.001f;
    // A fixed-point byte stores 0..1 as 0..255, so an offset of 17 is written as 17/255 and comes
    // back as the byte 17. The fourth channel is not used and is set to 0.
    readbackOp = buildPixelwiseAffine(
        operationsFactory,
        {{level, 0, 0, 0}, {0, 1.0 / 255, 0, 0}, {0, 0, 1.0 / 255, 0}, {0, 0, 0, 0}}, {},
        reduced, imageFactory.getSpec<Byte, 4>());
    // Sized once, so the address given to readRaw stays valid. A 640x480 frame with cells of 8
    // gives 80x60 cells and 19200 bytes.
    readbackBuffer.resize(4 * std::size_t(last.width) * std::size_t(last.height));
  }

  // Issues the reduction and the read-back, then queues the parsing into `candidates` on
  // `processor`.
  void find(accelerated::Image &response, accelerated::Processor &processor,
            std::vector<CornerCandidate> &candidates) {
    accelerated::Image *input = &response;
    for (std::size_t i = 0; i < reductionOps.size(); ++i) {
      ops::callUnary(reductionOps[i], *input, *reductionImages[i]);
      // After the loop, input is the last reduction image, with one pixel per cell.
      input = reductionImages[i].get();
    }
    ops::callUnary(readbackOp, *input, *readbackImage);
    accelerated::Future readback = readbackImage->readRaw(readbackBuffer.data());
    processor.enqueue([this, readback, &candidates]() mutable {
      // The wait belongs to the queued task, not to find itself. The task refers to this object
      // and to the candidate vector, which must both live until it has run.
      readback.wait();
      parseCellMaxima(readbackBuffer, readbackImage->width, readbackImage->height, cellSize,
                      candidates);
    });
  }

 private:
  static int productOf(const std::vector<int> &factors) {
    int product = 1;
    for (int factor : factors) product *= factor;
    return product;
  }

  const int cellSize;
  std::vector<ops::Function> reductionOps;
  std::vector<std::shared_ptr<accelerated::Image>> reductionImages;  // four 16-bit channels
  std::shared_ptr<accelerated::Image> readbackImage;
  ops::Function readbackOp;
  std::vector<std::uint8_t> readbackBuffer;
};

class GpuMemoryGfttDetector : public FeatureDetector {
 public:
  // The cell factors come from a temporary CellMaxima, so this detector and the host-memory one
  // choose the same cell size for the same settings. The parameters, processor and factories are
  // kept by reference and must outlive the detector.
  GpuMemoryGfttDetector(int width, int height, accelerated::Processor &processor,
                        accelerated::Image::Factory &imageFactory,
                        ops::StandardFactory &operationsFactory,
                        const TrackerParameters &parameters)
      : FeatureDetector(parameters),
        width(width),
        height(height),
        processor(processor),
        imageFactory(imageFactory),
        operationsFactory(operationsFactory),
        cornerResponse(width, height, imageFactory, operationsFactory, parameters),
        cellMaxima(width, height, CellMaxima(parameters).getCellFactors(), imageFactory,
                   operationsFactory) {}

  // Blocks until the queued selection has run, so the processor must be able to make progress
  // while the caller waits.
  void detect(TrackerImage &frame, std::vector<cv::Point2f> &out,
              const std::vector<cv::Point2f> &existing, int minDistance) final {
    detectAsync(frame.getImage(), out, existing, minDistance).wait();
  }

  // One detection at a time: the candidates are shared by all calls.
  accelerated::Future detectAsync(accelerated::Image &frame, std::vector<cv::Point2f> &out,
                                  const std::vector<cv::Point2f> &existing,
                                  int minDistance) final {
    // find queues the parsing before the selection below is queued. Nothing else orders the two
    // tasks, so the processor has to run them in queue order; otherwise the selection would read
    // candidates of an earlier frame.
    cellMaxima.find(cornerResponse.compute(frame), processor, candidates);
    return processor.enqueue([this, &out, &existing, minDistance] {
      orderStrongestFirst(candidates, out);
      // Without a minimum distance every candidate stays, beyond maxTracks.
      if (minDistance > 0) selectByMinDistance(out, existing, minDistance);
    });
  }

  bool isAsync() const final { return true; }

  void visualize(cv::Mat &target) final {
    // The drawing image and its operation are made at the first call, so a detector that is never
    // visualized does not pay for them.
    if (!visualizationImage) {
      visualizationImage = imageFactory.create<Byte, 4>(width, height);
      visualizationOp = cornerResponse.createVisualizer(*visualizationImage, operationsFactory);
    }
    visualizationOp();
    // An empty target must get its pixels before it can be wrapped for the copy, and one of
    // another size or type is refused here.
    prepareResponseView(target, width, height);
    accelerated::opencv::ref(target, true)->copyFrom(*visualizationImage).wait();
  }

 private:
  const int width;
  const int height;
  accelerated::Processor &processor;
  accelerated::Image::Factory &imageFactory;
  ops::StandardFactory &operationsFactory;
  std::shared_ptr<accelerated::Image> visualizationImage;
  std::function<void()> visualizationOp;
  GpuCornerResponse cornerResponse;
  GpuCellMaxima cellMaxima;
  std::vector<CornerCandidate> candidates;
};

}  // namespace

// A 650x480 frame with factors {4, 2} gives 163x480, 82x480, 82x120 and 82x60. The last column of
// cells covers just the 2 pixels left over after 81 cells of 8.
std::vector<cv::Size> cellReductionSizes(int width, int height,
                                         const std::vector<int> &cellFactors) {
  std::vector<cv::Size> sizes;
  for (int factor : cellFactors) {
    width = (width + factor - 1) / factor;
    sizes.emplace_back(width, height);
  }
  for (int factor : cellFactors) {
    height = (height + factor - 1) / factor;
    sizes.emplace_back(width, height);
  }
  return sizes;
}

void parseCellMaxima(const std::vector<std::uint8_t> &bytes, int columns, int rows, int cellSize,
                     std::vector<CornerCandidate> &candidates) {
  candidates.clear();
  // The signs are tested first, because a negative count converted to size_t would become huge and
  // make the product meaningless.
  if (columns < 0 || rows < 0 || bytes.size() < 4 * std::size_t(columns) * std::size_t(rows))
    throw std::invalid_argument("cell maxima: " + std::to_string(bytes.size()) + " bytes for " +
                                std::to_string(columns) + "x" + std::to_string(rows) + " cells");
  const std::uint8_t *cell = bytes.data();
  for (int j = 0; j < rows; ++j) {
    // The pointer advances in the loop header, so a cell skipped by continue still moves it on by
    // four bytes.
    for (int i = 0; i < columns; ++i, cell += 4) {
      if (cell[0] == 0) continue;
      // With cells of 8, the cell in column 3 and row 2 with bytes 40, 5, 1 gives the point (29,
      // 17) and response 40.
      candidates.push_back(
          {float(i * cellSize + cell[1]), float(j * cellSize + cell[2]), float(cell[0])});
    }
  }
}

std::unique_ptr<FeatureDetector> createGpuMemoryGfttDetector(
    int width, int height, accelerated::Processor &processor,
    accelerated::Image::Factory &imageFactory, ops::StandardFactory &operationsFactory,
    const TrackerParameters &parameters) {
  return std::make_unique<GpuMemoryGfttDetector>(width, height, processor, imageFactory,
                                                 operationsFactory, parameters);
}

}  // namespace tracker
