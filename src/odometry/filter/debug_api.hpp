#ifndef QUILVANE_ODOMETRY_FILTER_DEBUG_API_HPP
#define QUILVANE_ODOMETRY_FILTER_DEBUG_API_HPP

#include <vector>

#include <Eigen/Core>

struct Parameters;

namespace odometry {

class EKF;
class EkfStateIndex;
// A mapping module's map. This build has no mapping module, so the type stays incomplete and
// onSlamMap is never called.
struct SlamMap;

// The hook through which a host program watches the odometry from the inside. The host owns
// the record and its receiver; the odometry keeps only their addresses and calls the receiver
// synchronously on the processing thread, and only while `receiver` is set.
struct DebugAPI {
  // Three single-precision values per point: world or camera coordinates, or a colour.
  using Points = std::vector<Eigen::Vector3f, Eigen::aligned_allocator<Eigen::Vector3f>>;
  using Coordinates = std::vector<Eigen::Vector2d>;

  // Every operation does nothing unless overridden. The seven operations keep this order.
  class Receiver {
   public:
    // Once per frame of camera 0, after the visual stationarity updates.
    virtual void onFrame(const EKF &filter, const EkfStateIndex &stateIndex,
                         const Parameters &parameters) {
      (void)filter, (void)stateIndex, (void)parameters;
    }
    // Once per track of a visual update, before triangulation: the normalised observations in
    // the listed frames (camera-0 frames first, then camera-1 frames of a stereo track).
    virtual void onTrackObservations(const EKF &filter, int camera, bool stereo,
                                     const std::vector<int> &frames,
                                     const Coordinates &coordinates, double t,
                                     const Parameters &parameters) {
      (void)filter, (void)camera, (void)stereo, (void)frames, (void)coordinates, (void)t,
          (void)parameters;
    }
    // A point of a triangulation in world coordinates: start, iterates and result.
    virtual void onTriangulatedPoint(const Eigen::Vector3f &point) { (void)point; }
    // After the single-track update of an accepted track.
    virtual void onTrackUpdated(const EKF &filter, int camera, bool stereo,
                                const std::vector<int> &frames, const Coordinates &coordinates,
                                const Parameters &parameters) {
      (void)filter, (void)camera, (void)stereo, (void)frames, (void)coordinates, (void)parameters;
    }
    // Once per processed sample: bias-corrected readings turned into world axes.
    virtual void onImuSample(double t, const Eigen::Vector3f &angularVelocity,
                             const Eigen::Vector3f &acceleration) {
      (void)t, (void)angularVelocity, (void)acceleration;
    }
    // Once per frame: points in camera-0 coordinates and one RGB colour (0..1) per point, or no
    // colours at all. Both lists are valid during the call only.
    virtual void onPointCloud(const Points &points, const Points *colors) {
      (void)points, (void)colors;
    }
    virtual void onSlamMap(const SlamMap &map) { (void)map; }

    virtual ~Receiver() = default;
  };

  Receiver *receiver = nullptr;
};

// The receiver to report to, or null when there is no hook or it has no receiver.
inline DebugAPI::Receiver *debugReceiver(const DebugAPI *api) {
  return api ? api->receiver : nullptr;
}

}  // namespace odometry

#endif
