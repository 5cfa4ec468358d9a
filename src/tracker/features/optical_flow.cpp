#include "tracker/features/optical_flow.hpp"

#include <cstdint>

#include <opencv2/video/tracking.hpp>

#include "commandline/parameters.hpp"
#include "tracker/features/gpu_optical_flow.hpp"
#include "tracker/features/image_pyramid.hpp"

namespace tracker {
namespace {

class CpuOpticalFlow : public OpticalFlow {
 public:
  explicit CpuOpticalFlow(const TrackerParameters &parameters)
      : parameters(parameters), parametersCopy(parameters) {}

  void compute(const ImagePyramid &previous, const ImagePyramid &current,
               const std::vector<cv::Point2f> &from, std::vector<cv::Point2f> &to,
               std::vector<Feature::Status> &status, bool useInitialFlow, int maxIterations) final {
    if (maxIterations >= 1) parametersCopy.pyrLKMaxIter = maxIterations;
    const TrackerParameters &settings = maxIterations >= 1 ? parametersCopy : parameters;

    const std::vector<cv::Mat> &currentLevels = current.getOpenCvPyramid();
    const std::vector<cv::Mat> &previousLevels = previous.getOpenCvPyramid();
    const cv::Mat &target = currentLevels.at(0);
    const float width = float(target.cols);
    const float height = float(target.rows);

    const std::size_t n = from.size();
    status.assign(n, Feature::Status::FLOW_FAILED);
    flowStatus.assign(n, 0);
    if (n == 0) {
      to.clear();
      return;
    }

    const int window = settings.pyrLKWindowSize;
    // No error output: OpenCV would spend one more window pass per point on a value that nothing
    // reads. Its only other effect, failing points that end far outside the image, is covered
    // by the bounds test below.
    cv::calcOpticalFlowPyrLK(previousLevels, currentLevels, from, to, flowStatus, cv::noArray(),
                             cv::Size(window, window), settings.pyrLKMaxLevel,
                             cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS,
                                              settings.pyrLKMaxIter, settings.pyrLKEpsilon),
                             useInitialFlow ? cv::OPTFLOW_USE_INITIAL_FLOW : 0,
                             settings.pyrLKMinEigThreshold);

    for (std::size_t i = 0; i < n; ++i) {
      const cv::Point2f &p = to[i];
      // Written so that a non-finite position also counts as outside.
      const bool inside = p.x >= 0 && p.x < width && p.y >= 0 && p.y < height;
      if (!inside) {
        status[i] = Feature::Status::OUT_OF_IMAGE;
      } else if (flowStatus[i] != 0) {
        status[i] = Feature::Status::OK;
      }
    }
  }

 private:
  std::vector<std::uint8_t> flowStatus;
  const TrackerParameters &parameters;
  TrackerParameters parametersCopy;
};

}  // namespace

std::unique_ptr<OpticalFlow> OpticalFlow::create(
    accelerated::Processor &processor, accelerated::Image::Factory &imageFactory,
    accelerated::operations::StandardFactory &operationsFactory,
    const TrackerParameters &parameters) {
  const bool hostMemory = imageFactory.getSpec<std::uint8_t, 1>().storageType ==
                          accelerated::ImageTypeSpec::StorageType::CPU;
  // pyrLKUseGpuPyramid alone keeps this flow: it reads a GPU pyramid through its OpenCV form.
  if (!hostMemory && parameters.pyrLKUseGpu) {
    return createGpuOpticalFlow(processor, imageFactory, operationsFactory, parameters);
  }
  return std::make_unique<CpuOpticalFlow>(parameters);
}

}  // namespace tracker
