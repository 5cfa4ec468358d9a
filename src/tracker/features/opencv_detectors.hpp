#ifndef QUILVANE_TRACKER_FEATURES_OPENCV_DETECTORS_HPP
#define QUILVANE_TRACKER_FEATURES_OPENCV_DETECTORS_HPP

#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "tracker/features/feature_detector.hpp"

namespace tracker {

// Detectors that run OpenCV's corner detectors on the frame, kept away from existing points by
// a mask. Neither draws a response view: visualize stops the process with "not supported".
//
// "FAST": FAST 9/16 with non-maximum suppression at fastThreshold; corners sorted strongest
// first (stable) and thinned by the tracker's minimum distance, at most maxTracks.
std::unique_ptr<FeatureDetector> createFastDetector(int width, int height,
                                                    const TrackerParameters &parameters);
// "GFTT": OpenCV's good-features detector (at most maxTracks corners, gfttQualityLevel,
// gfttBlockSize, gfttK, Harris off) spaced by gfttMinDistance scaled by min(width, height) / 720,
// in OpenCV's order.
std::unique_ptr<FeatureDetector> createGfttDetector(int width, int height,
                                                    const TrackerParameters &parameters);

// Resets the 8-bit mask to 1 and clears a square of side 2 r around each existing point strictly
// inside it: rows iy - r .. iy + r - 1 and columns ix - r .. ix + r - 1 (ix, iy the truncated
// coordinates), clipped so that the last row and column are never cleared.
void maskAroundPoints(cv::Mat &mask, const std::vector<cv::Point2f> &existing, int r);

}  // namespace tracker

#endif
