#ifndef QUILVANE_API_FRAME_CAMERAS_HPP
#define QUILVANE_API_FRAME_CAMERAS_HPP

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "api/internal/debug_parameters.hpp"
#include "api/internal/output.hpp"
#include "commandline/camera_calibration.hpp"
#include "quilvane/types.hpp"

namespace tracker {
class Camera;
}

namespace api {

// The camera of every camera index that frames arrive for: its model, made from the first frame
// of the index and rebuilt only when a frame brings other intrinsics, its camera-to-output
// transform, and the image size the index takes (that of its first frame).
//
// The frame inputs change the cameras on their thread while output production copies them on
// the processing thread; both go through the object's own lock.
class FrameCameras {
 public:
  // Keeps the address of the engine's parameters: calibration, camera settings and the tracker
  // block.
  explicit FrameCameras(const InternalAPI::DebugParameters &parameters);
  ~FrameCameras();

  // Refuses, before anything of a frame is used, a camera index without a calibrated camera
  // (std::out_of_range) and a frame of another size than the first frame of that index
  // (std::invalid_argument); the first frame of an index fixes its size.
  void checkFrame(int cameraIndex, int width, int height);

  // The intrinsics of a frame of camera 0 or (secondCamera) 1. Every value takes the calibrated
  // setting when it is above 0, else the frame's own, else (principal points only) the image
  // centre; std::invalid_argument "setIntrinsic(): No intrinsic value available: fx 1." (with the
  // value's label) when none is. With stereoFlipHack camera 1's principal point is mirrored.
  tracker::CameraIntrinsics frameIntrinsics(int width, int height, bool secondCamera,
                                            const quilvane::FrameIntrinsics &frame) const;

  // The camera model of the index for these intrinsics: the stored one while they are equal,
  // else a new one of this size, which also renews the index's camera-to-output transform
  // (imuToOutput * imuToCamera^-1 of the calibrated camera).
  std::shared_ptr<const tracker::Camera> frameCamera(int cameraIndex,
                                                     const tracker::CameraIntrinsics &intrinsics,
                                                     int width, int height);

  // Copies of both lists, consistent with each other; an index no frame has reached yet has no
  // camera and a zero transform.
  void snapshot(CameraToOutputList &cameraToOutput, CameraList &cameras) const;

 private:
  const InternalAPI::DebugParameters &parameters;
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<const InternalAPI::CameraImpl>> cameras;
  CameraToOutputList cameraToOutput;
  // (0, 0) until the index's first frame.
  std::vector<std::pair<int, int>> frameSizes;
};

}  // namespace api

#endif
