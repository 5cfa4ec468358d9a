/*
 * Turns the configured detector name into one of three detector implementations, checks detection
 * settings, and thins candidate corners by distance. Creation and validation share one name
 * lookup, so a name that validateFeatureDetector accepts is one that create can build. The
 * validators throw and are meant to run first, since create ends the process on a name it does not
 * know. Detectors hand their candidates to selectByMinDistance in order of preference, because
 * earlier points win over later ones.
 */
#include "tracker/features/feature_detector.hpp"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "commandline/parameters.hpp"
#include "tracker/features/gpu_gftt_detector.hpp"
#include "tracker/features/opencv_detectors.hpp"
#include "util/logging.hpp"

namespace tracker {
namespace {

enum class DetectorKind { GPU_GFTT, FAST, GFTT, UNKNOWN };

// Exact comparison, case included.
DetectorKind detectorKind(const std::string &name) {
  if (name == "GPU-GFTT") return DetectorKind::GPU_GFTT;
  if (name == "FAST") return DetectorKind::FAST;
  if (name == "GFTT") return DetectorKind::GFTT;
  return DetectorKind::UNKNOWN;
}

}  // namespace

FeatureDetector::~FeatureDetector() = default;

std::unique_ptr<FeatureDetector> FeatureDetector::create(
    int width, int height, accelerated::Processor &processor,
    accelerated::Image::Factory &imageFactory,
    accelerated::operations::StandardFactory &operationsFactory,
    const TrackerParameters &parameters) {
  switch (detectorKind(parameters.featureDetector)) {
    case DetectorKind::GPU_GFTT:
      return createGpuGfttDetector(width, height, processor, imageFactory, operationsFactory,
                                   parameters);
    case DetectorKind::FAST:
      return createFastDetector(width, height, parameters);
    case DetectorKind::GFTT:
      return createGfttDetector(width, height, parameters);
    case DetectorKind::UNKNOWN:
      break;
  }
  char message[256];
  // snprintf cuts a long name so that the text and its terminator fit into the 256 bytes.
  std::snprintf(message, sizeof(message), "invalid feature detector %s",
                parameters.featureDetector.c_str());
  util::fatal("%s", message);
}

void validateFeatureDetector(const TrackerParameters &parameters) {
  if (detectorKind(parameters.featureDetector) == DetectorKind::UNKNOWN) {
    throw std::invalid_argument("invalid value for featureDetector: " + parameters.featureDetector +
                                " (known: GPU-GFTT, FAST, GFTT)");
  }
}

// The checks run in a fixed order and the first failure is the one reported, so a bad name hides a
// bad block size.
void validateDetectionSettings(const TrackerParameters &parameters) {
  validateFeatureDetector(parameters);
  if (parameters.gfttBlockSize < 1) {
    throw std::invalid_argument("invalid value for gfttBlockSize: " +
                                std::to_string(parameters.gfttBlockSize) + " (must be 1 or more)");
  }
  if (parameters.subPixMaxIter > 0 && parameters.subPixWindowSize < 1) {
    throw std::invalid_argument(
        "invalid value for subPixWindowSize: " + std::to_string(parameters.subPixWindowSize) +
        " (must be 1 or more while subPixMaxIter is above 0)");
  }
}

void validateDetectionFrameSize(const TrackerParameters &parameters, int width, int height) {
  if (parameters.subPixMaxIter <= 0) return;
  // cv::cornerSubPix searches a window of 2 subPixWindowSize + 1 pixels and needs a border of
  // two more on each side.
  const long long smallest = 2LL * parameters.subPixWindowSize + 5;
  // With subPixWindowSize 10 the limit is 25: a 25x25 frame passes and a 24x100 frame is refused.
  if (width < smallest || height < smallest) {
    throw std::invalid_argument("frame of " + std::to_string(width) + "x" + std::to_string(height) +
                                " is too small for subPixWindowSize " +
                                std::to_string(parameters.subPixWindowSize) + ": both sides need " +
                                std::to_string(smallest) + " pixels or more");
  }
}

void FeatureDetector::selectByMinDistance(std::vector<cv::Point2f> &points,
                                          const std::vector<cv::Point2f> &existing,
                                          int minDistance) const {
  if (points.empty()) return;
  // Squared in 64 bits because a distance above 46340 would overflow int; comparing squares spares
  // a root per pair.
  const float minDistanceSquared = static_cast<float>(std::int64_t(minDistance) * minDistance);
  const auto isCloserThanMinDistance = [minDistanceSquared](const cv::Point2f &a,
                                                            const cv::Point2f &b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return dx * dx + dy * dy < minDistanceSquared;
  };
  // A negative maxTracks becomes 0 here instead of a huge unsigned count, and 0 empties the list.
  const std::size_t maxCount = parameters.maxTracks > 0 ? std::size_t(parameters.maxTracks) : 0;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < points.size() && kept < maxCount; ++i) {
    const cv::Point2f point = points[i];
    bool rejected = false;
    if (minDistance > 0) {
      for (const cv::Point2f &e : existing) {
        if (isCloserThanMinDistance(e, point)) {
          rejected = true;
          break;
        }
      }
      // Kept points occupy the front of the same vector. For minDistance 10 and points (0,0),
      // (6,0), (10,0), the second is dropped (36 < 100) and the third stays (100 is not below
      // 100).
      for (std::size_t k = 0; !rejected && k < kept; ++k) {
        rejected = isCloserThanMinDistance(points[k], point);
      }
    }
    // kept never exceeds i, so this write cannot overwrite a point that is still to be visited.
    if (!rejected) points[kept++] = point;
  }
  points.resize(kept);
}

}  // namespace tracker
