#ifndef QUILVANE_VIEWS_RECORDS_FRAME_VISUALIZATION_DATA_HPP
#define QUILVANE_VIEWS_RECORDS_FRAME_VISUALIZATION_DATA_HPP

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <opencv2/core/types.hpp>

#include "tracker/track_statistics.hpp"
#include "tracker/types/feature.hpp"

namespace accelerated {
class Image;
}

namespace tracker {
class TrackerImage;
}

namespace views {

// How the visual update treated one track of a frame. The pixel lists are flat (x0, y0, x1, y1,
// ...) and hold only the pixels that project into the frame's first camera.
struct VisualTrack {
  // The visual update's Jacobian outcome; non-zero draws the track highlighted.
  std::int32_t highlight = 0;
  // The track's triangulation outcome: 0 and 1 draw the whole track, 2 and above only its
  // reference pixels.
  std::uint8_t outcome = 0;
  std::int32_t camera = 0;
  // A stereo track, with a second pass of pixels.
  bool hasSecondCamera = false;
  // The update accepted the track.
  bool alternate = false;
  // The track was blacklisted.
  bool alternateVariant = false;
  // Predicted and observed pixels of the first pass, then of the second (stereo) pass.
  std::vector<double> pixels;
  std::vector<double> referencePixels;
  std::vector<double> secondPixels;
  std::vector<double> secondReferencePixels;
};

// The camera-0 pixels of one track over the pose trail, newest first.
struct PixelTrail {
  std::vector<cv::Point2d> points;
  // The newest frame has the track.
  bool used = false;
};

// What the odometry did with one frame, for the debug views. Made with the frame's picture when
// the frame enters the engine, filled on the way through the odometry (the synchroniser shares
// the frame's tracker images into it, the back end adds the tracker's and the filter's results)
// and owned at the end by the frame's output, after which nobody changes it. Pixels are in the
// tracker's image of the camera named.
struct FrameVisualizationData {
  FrameVisualizationData();
  FrameVisualizationData(FrameVisualizationData &&) noexcept;
  FrameVisualizationData &operator=(FrameVisualizationData &&) noexcept;
  ~FrameVisualizationData();

  // The picture drawn under every overlay: the frame in colour, or a stereo or depth
  // composite. May be null.
  std::shared_ptr<accelerated::Image> image;
  std::shared_ptr<tracker::TrackerImage> trackerImage;
  std::shared_ptr<tracker::TrackerImage> secondTrackerImage;
  // Third and later cameras.
  std::vector<std::shared_ptr<tracker::TrackerImage>> furtherImages;

  // Tracks the visual update considered, in its candidate order.
  std::vector<VisualTrack> tracks;
  // By track id.
  std::map<int, PixelTrail> pixelTrails;

  // Camera-0 tracker output, one entry per feature in output order; second-camera pixels only
  // for stereo.
  std::vector<cv::Point2f> featurePixels;
  std::vector<cv::Point2f> featureSecondPixels;

  // Optical flow, kept only when saveOpticalFlow is not NONE: one status per flowTo point;
  // flowFrom is at least as long as flowTo and flowPredicted.
  std::vector<cv::Point2f> flowFrom;
  std::vector<cv::Point2f> flowTo;
  std::vector<cv::Point2f> flowPredicted;
  std::vector<tracker::Feature::Status> flowStatus;

  // Stereo epipolar check, kept only when saveStereoEpipolar is not NONE: one sampled curve (in
  // second-camera pixels) per checked point.
  std::vector<cv::Point2f> epipolarFirst;
  std::vector<cv::Point2f> epipolarSecond;
  std::vector<std::vector<cv::Point2f>> epipolarCurves;

  // The camera-0 tracker's own copy; may be null.
  std::unique_ptr<tracker::TrackStatistics::Snapshot> trackStatistics;

  // Where the first and second camera's pictures lie inside `image`; empty for a single picture.
  cv::Rect firstView;
  cv::Rect secondView;

  // The back end's 3-D feature points projected into this frame; (-1, -1) where one does not
  // project.
  std::vector<cv::Point2f> projectedPoints;
  // Per featurePixels entry, the index of its point in projectedPoints, or -1.
  std::vector<int> featurePointIndex;
};

}  // namespace views

#endif
