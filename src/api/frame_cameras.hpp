#ifndef QUILVANE_API_FRAME_CAMERAS_HPP
#define QUILVANE_API_FRAME_CAMERAS_HPP

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/internal/debug_parameters.hpp"
#include "api/internal/output.hpp"
#include "commandline/camera_calibration.hpp"

namespace tracker {
class Camera;
}

namespace api {

// The frame size a camera's calibration states ("imageWidth", "imageHeight"), scaled by the
// engine's image scale. A side it does not state is 0 and takes any value.
struct CalibratedSize {
  double width = 0.0;
  double height = 0.0;

  // Each stated side within less than a pixel: a frame scaled to a fraction of a pixel rounds
  // either way.
  bool fits(int frameWidth, int frameHeight) const;
  // "640x400", with "any" for a side not stated.
  std::string text() const;
};

CalibratedSize calibratedSize(const CameraCalibration &camera, double imageScale);

// The intrinsics the camera settings give camera 0 or (secondCamera) 1, as they stand: -1
// where a value is not given. The calibration reader writes them, the configuration and
// setParameterString may change them.
tracker::CameraIntrinsics settingsIntrinsics(const TrackerParameters &tracker, bool secondCamera);

// The camera of every camera index that frames arrive for: its model, made from the first frame
// of the index and rebuilt only when a frame brings other intrinsics, its camera-to-output
// transform, and the image size the index takes (that of its first frame).
//
// A frame input checks every image of its frame and makes their cameras (checkFrame, cameraFor)
// before it keeps anything (keep): a refused frame changes nothing.
//
// The frame inputs change the cameras on their thread while output production copies them on
// the processing thread; both go through the object's own lock.
class FrameCameras {
 public:
  // Keeps the address of the engine's parameters: calibration, camera settings and the tracker
  // block.
  explicit FrameCameras(const InternalAPI::DebugParameters &parameters);
  ~FrameCameras();

  // Refuses a camera index without a calibrated camera (std::out_of_range) and with
  // std::invalid_argument a frame of another size than the calibration states for the camera,
  // or (where it states none) than the frames kept for that index, and a first frame too small
  // for the detection settings.
  void checkFrame(int cameraIndex, int width, int height) const;

  // Refuses with std::invalid_argument detection settings that the frame sizes already fixed
  // are too small for.
  void checkFrameSizes(const TrackerParameters &tracker) const;

  // The intrinsics of camera 0 or (secondCamera) 1 for its frames of this size: the camera
  // settings, where a principal point not above 0 (-1: not given) is the image centre. With
  // stereoFlipHack camera 1's given principal point is mirrored. std::invalid_argument "camera 1
  // focalLengthX is missing: ..." (or focalLengthY) for a camera 1 without focal lengths, which
  // engine building lets through without useStereo: such a rig takes mono frames.
  tracker::CameraIntrinsics cameraIntrinsics(int width, int height, bool secondCamera) const;

  // The camera model of the index for these intrinsics: the kept one while they are equal, else
  // a new one of this size (std::invalid_argument for intrinsics no camera is made from).
  std::shared_ptr<const tracker::Camera> cameraFor(int cameraIndex,
                                                   const tracker::CameraIntrinsics &intrinsics,
                                                   int width, int height) const;

  // Keeps a checked frame image of the index: the first one fixes the size of the index's
  // frames, and a camera other than the kept one (from cameraFor; null when frames are only
  // recorded) replaces it and renews the index's camera-to-output transform (imuToOutput *
  // imuToCamera^-1 of the calibrated camera).
  void keep(int cameraIndex, int width, int height,
            const std::shared_ptr<const tracker::Camera> &camera);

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
