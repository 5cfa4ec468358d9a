#include "python/depthai_bindings.hpp"

#include <string>
#include <utility>
#include <vector>

#include "dai-plugin/configuration.hpp"
#include "dai-plugin/pipeline.hpp"
#include "dai-plugin/session.hpp"
#include "quilvane/output.hpp"

namespace py = pybind11;

namespace bindings {
namespace {

using quilvane::daiPlugin::Configuration;
using quilvane::daiPlugin::Pipeline;
using quilvane::daiPlugin::Session;

// The field names in order of registration: what asDict lists.
std::vector<std::string> &configurationMemberNames() {
  static std::vector<std::string> names;
  return names;
}

// Sets each keyword as an attribute, in the order written, so that each field property checks
// its value; the first failure stops and raises, keeping the assignments before it.
void updateFromKeywords(py::handle self, const py::kwargs &keywords) {
  for (const auto &item : keywords) py::setattr(self, py::str(item.first), item.second);
}

// A default configuration with the keywords applied; nothing is made when one fails.
Configuration configurationFromKeywords(const py::kwargs &keywords) {
  Configuration configuration;
  py::object view = py::cast(&configuration, py::return_value_policy::reference);
  updateFromKeywords(view, keywords);
  return configuration;
}

template <class Member>
void addConfigurationField(py::class_<Configuration> &owner, const char *name,
                           Member Configuration::*member) {
  owner.def_readwrite(name, member);
  configurationMemberNames().emplace_back(name);
}

void registerConfiguration(py::module_ &module) {
  py::class_<Configuration> configuration(module, "Configuration",
                                          "Plugin and Quilvane VIO SDK configuration variables.");
  configuration.def(py::init<>());
  configurationMemberNames().clear();
  addConfigurationField(configuration, "useStereo", &Configuration::useStereo);
  addConfigurationField(configuration, "useFeatureTracker", &Configuration::useFeatureTracker);
  addConfigurationField(configuration, "fastVio", &Configuration::fastVio);
  addConfigurationField(configuration, "forceRectified", &Configuration::forceRectified);
  addConfigurationField(configuration, "fastImu", &Configuration::fastImu);
  addConfigurationField(configuration, "useReaderThread", &Configuration::useReaderThread);
  addConfigurationField(configuration, "imuFrequencyHz", &Configuration::imuFrequencyHz);
  addConfigurationField(configuration, "ensureSufficientUsbSpeed",
                        &Configuration::ensureSufficientUsbSpeed);
  addConfigurationField(configuration, "silenceUsbWarnings", &Configuration::silenceUsbWarnings);
  addConfigurationField(configuration, "monoQueueSize", &Configuration::monoQueueSize);
  addConfigurationField(configuration, "depthQueueSize", &Configuration::depthQueueSize);
  addConfigurationField(configuration, "imuQueueSize", &Configuration::imuQueueSize);
  addConfigurationField(configuration, "inputResolution", &Configuration::inputResolution);
  addConfigurationField(configuration, "recordingFolder", &Configuration::recordingFolder);
  configuration.def("update", &updateFromKeywords,
                    "Update the contents of this object with kwargs corresponding to a subset of "
                    "the member names");
  configuration.def(py::init(&configurationFromKeywords));
  configuration.def(
      "asDict",
      [](py::handle self) {
        py::dict fields;
        for (const std::string &name : configurationMemberNames()) {
          fields[py::str(name)] = self.attr(name.c_str());
        }
        return fields;
      },
      "Dictionary representation of this configuration.");
}

// A read-write property over one node slot of the pipeline: the Python node object itself.
template <class Node>
void addNodeProperty(py::class_<Pipeline> &owner, const char *name, Node Pipeline::*slot) {
  owner.def_property(
      name,
      [slot, name](const Pipeline &pipeline) {
        const Node &node = pipeline.*slot;
        if (!node.hasValue) {
          throw py::type_error(std::string("this pipeline has no node ") + name);
        }
        return node.node;
      },
      [slot](Pipeline &pipeline, py::object node) {
        (pipeline.*slot).node = std::move(node);
        (pipeline.*slot).hasValue = true;
      });
}

void registerPipeline(py::class_<Pipeline> &pipeline) {
  pipeline.def(py::init<py::object>());
  pipeline.def(py::init<py::object, const Configuration &>(),
               "Initialize with a ``depthai.Pipeline`` and custom :class:`.Configuration`");
  pipeline.def(py::init([](py::object daiPipeline, const py::kwargs &keywords) {
                 return Pipeline(std::move(daiPipeline), configurationFromKeywords(keywords));
               }),
               "Initialize with a ``depthai.Pipeline`` and custom kwargs (see "
               ":class:`.Configuration`)");
  pipeline.def("startSession", &Pipeline::startSession,
               "Start a VIO session. The argument must be a ``depthai.Device``");
  addNodeProperty(pipeline, "imu", &Pipeline::imu);
  addNodeProperty(pipeline, "monoLeft", &Pipeline::monoLeft);
  addNodeProperty(pipeline, "monoRight", &Pipeline::monoRight);
  addNodeProperty(pipeline, "monoPrimary", &Pipeline::monoPrimary);
  addNodeProperty(pipeline, "monoSecondary", &Pipeline::monoSecondary);
  addNodeProperty(pipeline, "stereo", &Pipeline::stereo);
  addNodeProperty(pipeline, "featureTracker", &Pipeline::featureTracker);
  addNodeProperty(pipeline, "xoutImu", &Pipeline::xoutImu);
  addNodeProperty(pipeline, "xoutLeft", &Pipeline::xoutLeft);
  addNodeProperty(pipeline, "xoutRight", &Pipeline::xoutRight);
  addNodeProperty(pipeline, "xoutFeatures", &Pipeline::xoutFeatures);
  addNodeProperty(pipeline, "xoutDepth", &Pipeline::xoutDepth);
}

// Outputs are constant for all their holders; Python sees them through read-only properties.
py::object toPython(std::shared_ptr<const quilvane::VioOutput> output) {
  if (!output) return py::none();
  return py::cast(std::const_pointer_cast<quilvane::VioOutput>(std::move(output)));
}

void registerSession(py::class_<Session> &session) {
  session.def("hasOutput", &Session::hasOutput, "Check if there is new output available");
  session.def("work", &Session::work, "Only use with ``useReaderThread=False`` configuration");
  session.def(
      "getOutput", [](Session &self) { return toPython(self.getOutput()); },
      "Removes the first unread output from an internal queue and returns it");
  session.def(
      "waitForOutput", [](Session &self) { return toPython(self.waitForOutput()); },
      "Waits until there is new output available and returns it");
  session.def("addTrigger", &Session::addTrigger,
              "Add an external trigger input. Causes additional output corresponding to a "
              "certain timestamp to be generated. ");
  session.def("getRgbCameraPose", &Session::getRgbCameraPose,
              "Get the :class:`.CameraPose` corresponding to the OAK RGB camera at a certain "
              ":class:`.VioOutput`. ");
  session.def("close", &Session::close,
              "Close VIO session and free resources. Also consider using the ``with`` statement");
  session.def("__enter__", [](py::object self) { return self; });
  session.def("__exit__", [](Session &self, py::object, py::object, py::object) {
    self.close();
  });
}

}  // namespace

void registerDepthaiSubmodule(py::module_ &module) {
  const std::string fullName = py::str(module.attr("__name__")).cast<std::string>() + ".depthai";
  PyObject *entered = PyImport_AddModule(fullName.c_str());  // borrowed
  if (entered == nullptr) throw py::error_already_set();
  auto submodule = py::reinterpret_borrow<py::module_>(entered);
  module.attr("depthai") = submodule;
  registerConfiguration(submodule);
  // Both classes exist before their methods are added, so that signatures name them.
  py::class_<Pipeline> pipeline(
      submodule, "Pipeline",
      "Quilvane pipeline for Depth AI API. It is recommended to build this using the "
      "constructors provided, but it is also possible to replace or configure all parts "
      "manually. ");
  py::class_<Session> session(
      submodule, "Session",
      "VIO session. Should be created via :func:`quilvane.depthai.Pipeline.startSession`");
  registerPipeline(pipeline);
  registerSession(session);
}

}  // namespace bindings
