/*
 * Exposes the plugin's configuration, pipeline and session to Python as a submodule. Each
 * configuration field registered here is a property made by one template, whose setter converts
 * and checks the value; attribute assignment, update() and the keyword constructors all go through
 * these setters. The list of field names is filled during registration and read later by asDict. A
 * pipeline object is built from the caller's depthai pipeline and a configuration, and starting it
 * leads to a session, whose outputs pass through toPython.
 */
#include "python/depthai_bindings.hpp"

#include <cstdint>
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
  // An unknown name raises AttributeError, because the class accepts no new attributes. With
  // update(fastVio=True, monoQueueSize=-1), fastVio is already True when the second assignment
  // raises.
  for (const auto &item : keywords) py::setattr(self, py::str(item.first), item.second);
}

// A default configuration with the keywords applied; nothing is made when one fails.
Configuration configurationFromKeywords(const py::kwargs &keywords) {
  Configuration configuration;
  // The reference policy makes this Python object a view of the local, so the setters write
  // straight into it. The view must not outlive this call; declared after the local, it is
  // released first.
  py::object view = py::cast(&configuration, py::return_value_policy::reference);
  updateFromKeywords(view, keywords);
  return configuration;
}

// The value's repr followed by its type name: -1 becomes "-1 (int)" and the text 720p becomes
// "'720p' (str)". If the repr itself raises, that Python error replaces the message being built.
std::string describe(py::handle value) {
  return std::string(py::repr(value)) + " (" +
         std::string(py::str(value.get_type().attr("__name__"))) + ")";
}

// What a field accepts, as its error messages say it.
template <class Member>
const char *allowedValues();
template <>
const char *allowedValues<bool>() {
  return "True or False";
}
template <>
const char *allowedValues<std::uint32_t>() {
  return "an int from 0 to 4294967295";
}
template <>
const char *allowedValues<std::string>() {
  return "a str";
}

std::string inputResolutionsText() {
  std::string text;
  for (const char *resolution : quilvane::daiPlugin::INPUT_RESOLUTIONS) {
    text += (text.empty() ? "\"" : " or \"") + std::string(resolution) + "\"";
  }
  return text;
}

// Only the resolutions the cameras have: a wrong one would otherwise surface only when a
// Pipeline is built, after it has added nodes to the caller's depthai pipeline.
void checkFieldValue(const char *name, const std::string &value) {
  // Compared as text, since == on two char pointers would compare addresses. The other string
  // field, recordingFolder, returns here and takes any string.
  if (std::string(name) != "inputResolution") return;
  for (const char *resolution : quilvane::daiPlugin::INPUT_RESOLUTIONS) {
    if (value == resolution) return;
  }
  // ValueError marks a value of the right type that is not on the list; a failed conversion gives
  // TypeError.
  throw py::value_error("Configuration.inputResolution must be " + inputResolutionsText() +
                        ", got " + describe(py::str(value)));
}
// Chosen for the bool and integer fields, which need no check beyond the conversion. For a
// std::string the plain overload above wins over this template, so the setter can make the same
// call for each type.
template <class Member>
void checkFieldValue(const char *, const Member &) {}

// A read-write field property. The setter converts as the binding library does (1, 0 and None
// for a bool) and names the field and what it accepts when it cannot.
template <class Member>
void addConfigurationField(py::class_<Configuration> &owner, const char *name,
                           Member Configuration::*member, const std::string &doc) {
  // The setter keeps the bare name pointer for as long as the property exists, so name must be a
  // string literal or live as long. The getter returns by value: Python gets a copy of the field.
  owner.def_property(
      name, [member](const Configuration &self) { return self.*member; },
      [member, name](Configuration &self, py::handle value) {
        // Conversion and check both work on this local, and the field is assigned last, so a
        // refused value leaves the old one in place.
        Member converted;
        try {
          converted = value.cast<Member>();
        } catch (const py::cast_error &) {
          // For example, monoQueueSize = -1 gives "Configuration.monoQueueSize must be an int from
          // 0 to 4294967295, got -1 (int)". The value 4294967296 and the float 500.0 fail the
          // conversion in the same way.
          throw py::type_error(std::string("Configuration.") + name + " must be " +
                               allowedValues<Member>() + ", got " + describe(value));
        }
        checkFieldValue(name, converted);
        self.*member = std::move(converted);
      },
      doc.c_str());
  configurationMemberNames().emplace_back(name);
}

void registerConfiguration(py::module_ &module) {
  py::class_<Configuration> configuration(module, "Configuration",
                                          "Plugin and Quilvane VIO SDK configuration variables.");
  // Configuration() takes this overload. Configuration(fastVio=True) does not fit it and falls
  // through to the keyword constructor registered below; a positional argument fits neither and
  // raises TypeError.
  configuration.def(py::init<>());
  // The list is static and outlives a registration; without this, registering again in the same
  // process would append each name a second time.
  configurationMemberNames().clear();
  // The defaults in these texts are written by hand, so changing one in the native struct means
  // changing it here as well.
  addConfigurationField(configuration, "useStereo", &Configuration::useStereo,
                        "bool, default True: stream both mono cameras, rectified, and run the "
                        "engine as a stereo rig (with useFeatureTracker on the device's features "
                        "and depth, else on both images)");
  addConfigurationField(configuration, "useFeatureTracker", &Configuration::useFeatureTracker,
                        "bool, default True: track features on the device and give them to the "
                        "engine");
  addConfigurationField(configuration, "fastVio", &Configuration::fastVio,
                        "bool, default False: lighter engine settings, for slower hosts");
  addConfigurationField(configuration, "forceRectified", &Configuration::forceRectified,
                        "bool, default False: rectify the images also without useStereo");
  addConfigurationField(configuration, "fastImu", &Configuration::fastImu,
                        "bool, default False: the device sends IMU samples one by one instead "
                        "of in batches");
  addConfigurationField(configuration, "useReaderThread", &Configuration::useReaderThread,
                        "bool, default True: the session reads the device on a thread of its "
                        "own; with False, call Session.work() in your own loop");
  addConfigurationField(configuration, "imuFrequencyHz", &Configuration::imuFrequencyHz,
                        "int, default 500: rate of the accelerometer and of the gyroscope, Hz");
  addConfigurationField(configuration, "ensureSufficientUsbSpeed",
                        &Configuration::ensureSufficientUsbSpeed,
                        "bool, default True: refuse a device on a link slower than USB 3");
  addConfigurationField(configuration, "silenceUsbWarnings", &Configuration::silenceUsbWarnings,
                        "bool, default False: no warning about a slow USB link");
  addConfigurationField(configuration, "monoQueueSize", &Configuration::monoQueueSize,
                        "int, default 8: size of the device queues of the camera images");
  addConfigurationField(configuration, "depthQueueSize", &Configuration::depthQueueSize,
                        "int, default 20: size of the device queues of the tracked features and "
                        "of the depth");
  addConfigurationField(configuration, "imuQueueSize", &Configuration::imuQueueSize,
                        "int, default 50: size of the device queue of the IMU samples");
  addConfigurationField(configuration, "inputResolution", &Configuration::inputResolution,
                        "str, default \"400p\": resolution of the mono cameras, " +
                            inputResolutionsText() + " (640x400 or 1280x800)");
  addConfigurationField(configuration, "recordingFolder", &Configuration::recordingFolder,
                        "str, default \"\": record the session into this folder; empty: no "
                        "recording");
  configuration.def("update", &updateFromKeywords,
                    "Update the contents of this object with kwargs corresponding to a subset of "
                    "the member names");
  configuration.def(py::init(&configurationFromKeywords));
  configuration.def(
      "asDict",
      [](py::handle self) {
        // Values are read through the properties and come out as plain bool, int and str. The keys
        // are the keywords that update and the constructors take, so the result can be passed back
        // with **.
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
  // Assigning sets both the object and hasValue, so a node the caller made becomes readable even
  // if the slot was empty before.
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

// None, the usual slip, would fail deep inside the first node the pipeline adds.
py::object requirePipelineObject(py::object daiPipeline) {
  if (daiPipeline.is_none()) {
    throw py::type_error("Pipeline needs a depthai.Pipeline as its first argument, got None");
  }
  return daiPipeline;
}

// Overloads are tried in the order written: Pipeline(p) fits the first, Pipeline(p, configuration)
// the second, and Pipeline(p, useStereo=False) only the third.
void registerPipeline(py::class_<Pipeline> &pipeline) {
  pipeline.def(py::init([](py::object daiPipeline) {
                 return Pipeline(requirePipelineObject(std::move(daiPipeline)));
               }),
               py::arg("pipeline"), py::pos_only());
  pipeline.def(py::init([](py::object daiPipeline, const Configuration &configuration) {
                 return Pipeline(requirePipelineObject(std::move(daiPipeline)), configuration);
               }),
               "Initialize with a ``depthai.Pipeline`` and custom :class:`.Configuration`",
               py::arg("pipeline"), py::arg("configuration"), py::pos_only());
  // The keywords become a temporary Configuration before the Pipeline constructor runs, so a bad
  // keyword raises while the caller's depthai pipeline is still untouched.
  pipeline.def(py::init([](py::object daiPipeline, const py::kwargs &keywords) {
                 return Pipeline(requirePipelineObject(std::move(daiPipeline)),
                                 configurationFromKeywords(keywords));
               }),
               "Initialize with a ``depthai.Pipeline`` and custom kwargs (see "
               ":class:`.Configuration`)",
               py::arg("pipeline"), py::pos_only());
  pipeline.def("startSession", &Pipeline::startSession,
               "Start a VIO session. The argument must be a ``depthai.Device``",
               py::arg("device"), py::pos_only());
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
  // The class is registered with a shared_ptr to non-const, so the const is cast away to match
  // that holder, and Python receives a share of the same object. Constness is then kept by the
  // bindings: VioOutput has no setters, and the value objects refuse writes to views.
  return py::cast(std::const_pointer_cast<quilvane::VioOutput>(std::move(output)));
}

// No constructor is registered, so calling Session() in Python raises TypeError; a session comes
// from Pipeline.startSession.
void registerSession(py::class_<Session> &session) {
  session.def("hasOutput", &Session::hasOutput, "Check if there is new output available");
  session.def("work", &Session::work, "Only use with ``useReaderThread=False`` configuration");
  session.def(
      "getOutput", [](Session &self) { return toPython(self.getOutput()); },
      "Removes the first unread output from an internal queue and returns it");
  session.def(
      "waitForOutput", [](Session &self) { return toPython(self.waitForOutput()); },
      "Waits until there is new output available and returns it. On the main thread, Ctrl-C "
      "ends the wait with ``KeyboardInterrupt`` and leaves the session as it was");
  session.def("addTrigger", &Session::addTrigger,
              "Add an external trigger input. Causes additional output corresponding to a "
              "certain timestamp to be generated. ",
              py::arg("time"), py::arg("tag"), py::pos_only());
  session.def("getRgbCameraPose", &Session::getRgbCameraPose,
              "Get the :class:`.CameraPose` corresponding to the OAK RGB camera at a certain "
              ":class:`.VioOutput`. ",
              py::arg("output"), py::pos_only());
  session.def("close", &Session::close,
              "Close VIO session and free resources. Also consider using the ``with`` statement");
  session.def("__enter__", [](py::object self) { return self; });
  // Returns nothing, which Python reads as None, so an exception raised inside the with block
  // still propagates after close(). The three arguments are required by the protocol and ignored.
  session.def(
      "__exit__", [](Session &self, py::object, py::object, py::object) { self.close(); },
      py::arg("type"), py::arg("value"), py::arg("traceback"), py::pos_only());
}

}  // namespace

void registerDepthaiSubmodule(py::module_ &module) {
  const std::string fullName = py::str(module.attr("__name__")).cast<std::string>() + ".depthai";
  // Returns the entry sys.modules already has under this name, or enters a new empty module; null
  // means that a Python error is set.
  PyObject *entered = PyImport_AddModule(fullName.c_str());  // borrowed
  if (entered == nullptr) throw py::error_already_set();
  // Borrowing takes a reference of its own; stealing would give up the one that sys.modules holds.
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
