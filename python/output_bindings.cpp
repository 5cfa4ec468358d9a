/*
 * Gives Python read-only access to cameras, camera poses and engine outputs. Matrices are copied
 * into new numpy arrays on each call, while an output's status, pose, velocity and trail poses
 * come back as views into the native object. Such a view keeps its output alive, so its address
 * stays valid for as long as Python holds it.
 */
#include "python/output_bindings.hpp"

#include <cstddef>
#include <memory>

#include "python/numpy_matrix.hpp"
#include "quilvane/camera.hpp"
#include "quilvane/output.hpp"

namespace py = pybind11;

namespace bindings {
namespace {

using quilvane::Camera;
using quilvane::CameraPose;
using quilvane::VioOutput;

// The holder must stay a std::shared_ptr, because the camera property of CameraPose returns one
// and shares its ownership with Python.
void registerCamera(py::module_ &module) {
  py::class_<Camera, std::shared_ptr<Camera>>(
      module, "Camera",
      "Represents the intrinsic parameters of a particular camera. If the input image is "
      "distorted, the camera and projection matrices correspond to the undistorted / rectified "
      "image. ")
      .def(
          "getIntrinsicMatrix",
          [](const Camera &self) { return toNumpy(self.getIntrinsicMatrix()); },
          "3x3 intrinsic camera matrix (OpenCV convention, undistorted).")
      .def(
          "getProjectionMatrixOpenGL",
          // In single precision, as the interface takes them: a distance beyond that range
          // becomes infinite.
          [](const Camera &self, float near, float far) {
            return toNumpy(self.getProjectionMatrixOpenGL(near, far));
          },
          "4x4 projection matrix for OpenGL (undistorted)", py::arg("near"), py::arg("far"),
          py::pos_only());
}

// This class keeps the default holder: VioOutput.getCameraPose returns a pose by value, so each
// call gives Python an object of its own instead of a view of the output.
void registerCameraPose(py::module_ &module) {
  py::class_<CameraPose>(
      module, "CameraPose",
      "Represents the pose (position & orientation) and other parameters of a particular "
      "camera.")
      .def_property_readonly(
          "camera",
          // A share of the pose's camera, not a copy; None for a camera no frame has shown yet.
          [](const CameraPose &self) { return std::const_pointer_cast<Camera>(self.camera); },
          ":class:`.Camera`: camera parameteres")
      .def(
          "getWorldToCameraMatrix",
          [](const CameraPose &self) { return toNumpy(self.getWorldToCameraMatrix()); },
          "4x4 homogeneous world-to-camera matrix")
      .def(
          "getCameraToWorldMatrix",
          [](const CameraPose &self) { return toNumpy(self.getCameraToWorldMatrix()); },
          "4x4 homogeneous camera-to-world matrix")
      .def("getPosition", &CameraPose::getPosition, ":class:`.Vector3d` position of the camera");
}

// A new list whose elements are views of the trail's poses; each keeps the output alive.
py::list poseTrailViews(py::handle self) {
  const VioOutput &output = self.cast<const VioOutput &>();
  // A list made with a size has empty slots, so the loop must fill every index before the list
  // reaches Python.
  py::list trail(output.poseTrail.size());
  for (std::size_t i = 0; i < output.poseTrail.size(); ++i) {
    // Points into the vector's storage, which stays in place because outputs are constant. With
    // self as the parent, each pose holds the output by itself: from a trail of three, keeping
    // only trail[2] and dropping the list still keeps the whole output alive.
    trail[i] = py::cast(&output.poseTrail[i], py::return_value_policy::reference_internal, self);
  }
  return trail;
}

// Read-only properties use the reference_internal policy by default, which yields a view only when
// the getter returns a reference. The explicit reference return types below are therefore needed:
// without them the lambdas would return copies. The tag and the covariance are returned by value
// and hold nothing of the output.
void registerOutput(py::module_ &module) {
  py::class_<VioOutput, std::shared_ptr<VioOutput>>(
      module, "VioOutput",
      "Main output structure. A property that gives an object (``status``, ``pose`` and its "
      "``position`` and ``orientation``, ``velocity``, the poses of ``poseTrail``) is a view "
      "tied to this output, not a copy: keeping it keeps the whole output alive, and keeping "
      "those of many outputs grows memory. To keep a value, copy it out: "
      "``int(output.status)``, ``output.pose.position.x``, or ``output.pose.asMatrix()``, which "
      "returns a new array.")
      .def_property_readonly(
          "status",
          [](const VioOutput &self) -> const quilvane::TrackingStatus & { return self.status; },
          "current :class:`.TrackingStatus`")
      .def_property_readonly(
          "pose", [](const VioOutput &self) -> const quilvane::Pose & { return self.pose; },
          "latest :class:`.Pose`")
      .def_property_readonly(
          "positionCovariance",
          [](const VioOutput &self) { return toNumpy(self.positionCovariance); },
          "the filter's own covariance of the IMU's position (not of the pose's frame), 3x3 "
          "matrix in world coordinates, m^2; it scales with the square of the engine's "
          "noiseScale (500 in OAK sessions), which leaves the estimates as they are")
      .def_property_readonly(
          "velocity",
          [](const VioOutput &self) -> const quilvane::Vector3d & { return self.velocity; },
          "velocity of the IMU (not of the pose's frame) in world coordinates, m/s "
          "(:class:`.Vector3d`)")
      .def_property_readonly("poseTrail", &poseTrailViews,
                             "trail of smoothed historical poses (list of :class:`.Pose` objects)")
      .def_property_readonly(
          "tag", [](const VioOutput &self) { return self.tag; },
          "tag of the input behind this output: ``addTrigger``'s for a trigger output, the "
          "frame's for a frame output (0 for the frames of an OAK session)")
      .def(
          "getCameraPose",
          [](const VioOutput &self, int cameraIndex) { return self.getCameraPose(cameraIndex); },
          ":class:`.CameraPose` corresponding to a camera whose index is given as the parameter. "
          "Index 0 is the *primary* camera; index 1 the *secondary* camera, which outputs have "
          "only when the session gives the engine both images (useStereo=True, "
          "useFeatureTracker=False). A camera the output has no pose for raises IndexError.",
          py::arg("cameraIndex"), py::pos_only())
      .def("asJson", &VioOutput::asJson, "a JSON representation of this object");
}

}  // namespace

// CameraPose has to exist before VioOutput so that the signature of getCameraPose shows its Python
// name; the same holds for Camera and the camera property.
void registerCameraAndOutputTypes(py::module_ &module) {
  registerCamera(module);
  registerCameraPose(module);
  registerOutput(module);
}

}  // namespace bindings
