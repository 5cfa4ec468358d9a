#ifndef QUILVANE_API_TRACK_STATISTICS_IMAGE_HPP
#define QUILVANE_API_TRACK_STATISTICS_IMAGE_HPP

#include "tracker/track_statistics.hpp"

namespace cv {
class Mat;
}

namespace api {

// Replaces `target` with a one-channel float picture (0 to 1) of where tracks start and end:
// four bands of the cell grid, top to bottom recent origins, recent ends, all-time origins,
// all-time ends, each scaled by its own largest value, every cell 0.2 of its pixel size, with
// lines between the bands and a caption on each. An empty grid gives an empty picture;
// std::invalid_argument when the four matrices differ in size.
void drawTrackStatistics(cv::Mat &target, const tracker::TrackStatistics::Snapshot &statistics);

}  // namespace api

#endif
