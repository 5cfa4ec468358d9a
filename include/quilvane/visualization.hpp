#ifndef QUILVANE_VISUALIZATION_HPP
#define QUILVANE_VISUALIZATION_HPP

#include <memory>

#include "bitmap.hpp"
#include "output.hpp"

namespace quilvane {

// A debug picture of the engine, made by name with Vio::createVisualization: "VIDEO" (the latest
// frame with its tracks), "POSE" (the map of the trajectories), "KF_CORRELATION" and
// "COVARIANCE_MAGNITUDES" (the filter covariance), "TRACK_STATISTICS" (where tracks start and
// end; needs computeTrackStatistics and a "VIDEO" visualisation of the engine, whose frame
// records carry the statistics). Give it each new output with update (also from the output
// callback) and draw with visualize from one thread at a time; other visualisations may draw on
// other threads, and the engine may take inputs meanwhile. It holds only the latest output it
// was given, refers to its engine and must not outlive it. The covariance types wait for the
// engine's processing queue: from the output callback they throw std::logic_error instead.
class Visualization {
 public:
  // A bitmap the visualisation can draw into ("VIDEO" only; std::logic_error for the others).
  virtual std::unique_ptr<Bitmap> createDefaultBitmap() = 0;
  // Keeps the output to draw (the types that draw outputs); std::logic_error for the covariance
  // types, which draw the engine's current state.
  virtual void update(std::shared_ptr<const VioOutput> output) = 0;
  // Draws into the bitmap; pictures of their own size and format are converted into it.
  virtual void visualize(Bitmap &target) = 0;
  // Whether visualize can draw: "TRACK_STATISTICS" once it was given an output with track
  // statistics; the others always ("VIDEO" and "POSE" draw nothing before their first output).
  virtual bool ready() = 0;
  virtual ~Visualization() = default;
};

}  // namespace quilvane

#endif
