/*
 * Gathers the texts and switches that describe an engine, then turns them into one. The settings
 * live in a record behind a shared pointer: a setter writes into it and returns a copy of the
 * builder holding the same pointer, so chained calls and copies kept aside all change the same
 * settings. build settles that record into parameters and passes them to the engine together with
 * the configuration texts as given.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "api/engine.hpp"
#include "api/engine_parameters.hpp"
#include "quilvane/vio.hpp"

namespace quilvane {

// What every copy of one builder shares.
struct Vio::Builder::Data {
  api::EngineSources sources;
};

namespace {

api::EngineSources &sourcesOf(const std::shared_ptr<Vio::Builder::Data> &data) {
  // Only a moved-from builder has none.
  if (!data) throw std::logic_error("Vio::Builder used after it was moved from");
  return data->sources;
}

}  // namespace

Vio::Builder Vio::builder() {
  return Builder(std::make_shared<Builder::Data>());
}

Vio::Builder::Builder(std::shared_ptr<Data> data) : data(std::move(data)) {}

Vio::Builder Vio::Builder::setCalibrationJSON(const std::string &calibrationJson) {
  sourcesOf(data).calibrationJson = calibrationJson;
  return *this;
}

// A later setCalibrationJSON replaces the text but leaves scaledWidth as set here.
Vio::Builder Vio::Builder::setCalibrationJSONScaled(const std::string &calibrationJson, int width,
                                                    int) {
  api::EngineSources &sources = sourcesOf(data);
  sources.calibrationJson = calibrationJson;
  sources.scaledWidth = width;
  return *this;
}

Vio::Builder Vio::Builder::setConfigurationJSON(const std::string &configurationJson) {
  sourcesOf(data).configurationJson = configurationJson;
  return *this;
}

Vio::Builder Vio::Builder::setConfigurationYAML(const std::string &configurationYaml) {
  sourcesOf(data).configurationYaml = configurationYaml;
  return *this;
}

Vio::Builder Vio::Builder::setRecordingFolder(const std::string &folder) {
  sourcesOf(data).recordingFolder = folder;
  return *this;
}

Vio::Builder Vio::Builder::setRecordingOnly(bool recordingOnly) {
  sourcesOf(data).recordingOnly = recordingOnly;
  return *this;
}

// The record is only read, so the builder can be changed further and build again.
std::unique_ptr<Vio> Vio::Builder::build() {
  const api::EngineSources &sources = sourcesOf(data);
  const api::InternalAPI::DebugParameters parameters = api::settleEngineParameters(sources);
  // Filled by position: calibration, YAML, then JSON.
  const api::RecordingTexts texts{sources.calibrationJson, sources.configurationYaml,
                                  sources.configurationJson};
  return std::make_unique<api::InternalAPIImplementation>(parameters, texts);
}

}  // namespace quilvane
