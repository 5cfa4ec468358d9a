#include "python/value_type_bindings.hpp"

#include <string>

#include "python/numpy_matrix.hpp"
#include "quilvane/types.hpp"

namespace py = pybind11;

namespace bindings {
namespace {

// A value object Python did not make is a view into an engine output. Outputs are shared with
// the engine's other holders (host callbacks, the recorder's writer thread) and stay constant
// while anyone holds them, so Python may change only the values it owns.
void requireOwnedByPython(py::handle self) {
  const auto *instance = reinterpret_cast<const py::detail::instance *>(self.ptr());
  if (instance->owned) return;
  const std::string type = py::str(self.get_type().attr("__name__"));
  throw py::attribute_error("this " + type + " is part of an engine output, which is read-only");
}

// A read-write field property. Reading returns a float member as a new Python float and a class
// member as a view that keeps its owner alive; writing converts the value first (TypeError when
// it cannot) and then assigns it.
template <class Owner, class Member>
void addField(py::class_<Owner> &owner, const char *name, Member Owner::*member,
              const char *doc = nullptr) {
  py::cpp_function getter([member](const Owner &self) -> const Member & { return self.*member; },
                          py::is_method(owner), py::return_value_policy::reference_internal);
  py::cpp_function setter(
      [member](py::handle self, const Member &value) {
        requireOwnedByPython(self);
        self.cast<Owner &>().*member = value;
      },
      py::is_method(owner));
  owner.def_property(name, getter, setter, doc);
}

}  // namespace

void registerValueTypes(py::module_ &module) {
  using quilvane::Pose;
  using quilvane::Quaternion;
  using quilvane::Vector3d;

  py::enum_<quilvane::TrackingStatus>(module, "TrackingStatus")
      .value("INIT", quilvane::TrackingStatus::INIT)
      .value("TRACKING", quilvane::TrackingStatus::TRACKING)
      .value("LOST_TRACKING", quilvane::TrackingStatus::LOST_TRACKING);

  py::class_<Vector3d> vector(module, "Vector3d",
                              "Vector in R^3. Can represent, e.g., velocity, position or angular "
                              "velocity. Each property is a ``float``.");
  addField(vector, "x", &Vector3d::x);
  addField(vector, "y", &Vector3d::y);
  addField(vector, "z", &Vector3d::z);

  // Python lists w first; the native record stores it last.
  py::class_<Quaternion> quaternion(
      module, "Quaternion",
      "Quaternion representation of a rotation. Hamilton convention. Each property is a "
      "``float``.");
  addField(quaternion, "w", &Quaternion::w);
  addField(quaternion, "x", &Quaternion::x);
  addField(quaternion, "y", &Quaternion::y);
  addField(quaternion, "z", &Quaternion::z);

  py::class_<Pose> pose(module, "Pose",
                        "Represents the pose (position & orientation) of a device at a given "
                        "time: for the outputs of an OAK session, the pose of the primary "
                        "camera. See :class:`.CameraPose` for the poses of the other cameras.");
  addField(pose, "time", &Pose::time,
           "``float`` timestamp in seconds, on the clock of the input timestamps; in an OAK "
           "device session synchronized with ``time.monotonic()``");
  addField(pose, "position", &Pose::position, ":class:`.Vector3d` position of the IMU / camera");
  addField(pose, "orientation", &Pose::orientation,
           ":class:`.Quaternion` orientation of the IMU / camera, local-to-world: rotates "
           "coordinates in the IMU / camera frame into world coordinates");
  pose.def("asMatrix", [](const Pose &self) { return toNumpy(self.asMatrix()); });
}

}  // namespace bindings
