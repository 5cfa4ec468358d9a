/*
 * Records a session into one folder: a data file with a line for each record, videos for the
 * images, and separate calibration and configuration files. Frame methods pass pixels to the video
 * streams on the caller's thread and then queue a job for the matching line; sample, pose, output
 * and JSON methods only queue. A single writer thread runs the jobs, so the line templates and the
 * open data file need no lock. Queued jobs hold copies or shared ownership of their data, never
 * the caller's pointers. Destruction drains the jobs first, then closes the data file and the
 * videos.
 */
#include "recorder/recorder.hpp"

#include <exception>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "image-arrays/queue.hpp"
#include "quilvane/output.hpp"
#include "recorder/folder.hpp"
#include "recorder/line_file.hpp"
#include "recorder/line_records.hpp"
#include "recorder/video_stream.hpp"
#include "recorder/video_writer.hpp"
#include "util/logging.hpp"
#include "util/thread_name.hpp"

namespace recorder {
namespace {

using quilvane::FrameIntrinsics;
using quilvane::MonocularFeature;
using Features = std::shared_ptr<const std::vector<MonocularFeature>>;

// Takes the intrinsics by value, since the job may run after the caller's pointer has become
// invalid. Null becomes an empty optional, which pointerTo() turns back into null for the records.
std::optional<FrameIntrinsics> copyOf(const FrameIntrinsics *intrinsics) {
  if (!intrinsics) return std::nullopt;
  return *intrinsics;
}

// The pointer leads into the optional held by the job, so it is valid only while that job runs.
const FrameIntrinsics *pointerTo(const std::optional<FrameIntrinsics> &intrinsics) {
  return intrinsics ? &*intrinsics : nullptr;
}

// The list is shared because queueLine() copies its callable; each such copy then costs a
// reference count instead of the whole list.
Features copyOf(const MonocularFeature *features, std::size_t count) {
  // A null pointer gives an empty list whatever the count says.
  if (!features) count = 0;
  return std::make_shared<const std::vector<MonocularFeature>>(features, features + count);
}

class RecorderImplementation : public Recorder {
 public:
  // Throws when the folder or the data file cannot be made, so a recorder that exists has an open
  // file. The thread comes last because its jobs write to that file.
  explicit RecorderImplementation(const std::string &folder) : folder(folder) {
    createDirectories(folder);
    // Written here, before any job exists, so the version record is always the first line.
    dataFile = std::make_unique<LineFile>(folder + "/data.jsonl", LineRecords::versionLine());
    // Exactly one thread: LineRecords is not thread-safe, and two jobs at once would mix up its
    // templates and counters.
    writer = accelerated::Processor::createThreadPool(1);
    writer->enqueue([] { util::setThreadName("RecJSONL"); });
  }

  ~RecorderImplementation() override {
    // The pool drops jobs that have not started when it is destroyed: wait for the last one, so
    // that no session loses its final samples and outputs.
    writer->enqueue([] {}).wait();
    // The thread must be gone before the file is closed, as its jobs use the file through a plain
    // pointer to this object.
    writer.reset();
    dataFile.reset();
    // Each writer waits for its encoder to finish the file.
    for (std::unique_ptr<VideoStream> &video : colorVideos) video.reset();
    depthVideo.reset();
  }

  void addAcc(const quilvane::Vector3d &value, double time) final {
    queueLine([this, value, time] { return records.accelerometer(value, time); });
  }

  void addGyro(const quilvane::Vector3d &value, double time) final {
    queueLine([this, value, time] { return records.gyroscope(value, time); });
  }

  void addGps(double time, const quilvane::WgsCoordinates &coordinates,
              const quilvane::Matrix3d &enuPositionCovariance, double accuracy) final {
    queueLine([this, time, coordinates, enuPositionCovariance, accuracy] {
      return records.gps(time, coordinates, enuPositionCovariance, accuracy);
    });
  }

  // The video is created by the first frame that has pixels, with that frame's size, format and
  // rate; later rates are not used. A frame without pixels makes no video but still gets its line.
  void addFrameMono(int width, int height, const std::uint8_t *pixels,
                    const FrameIntrinsics *intrinsics, int colorFormat, double time,
                    double fps) final {
    if (pixels) {
      if (colorVideos.empty()) addColorVideo(width, height, colorFormat, fps);
      colorVideos[0]->addFrame(width, height, colorFormat, pixels);
    }
    // Only whether there were pixels is captured, not the pointer, because the buffer belongs to
    // the caller.
    queueLine([this, width, height, hasPixels = pixels != nullptr, intrinsics = copyOf(intrinsics),
               colorFormat, time] {
      return records.monoFrame(width, height, hasPixels, pointerTo(intrinsics), colorFormat, time);
    });
  }

  void addFeatureFrame(int width, int height, const MonocularFeature *features, std::size_t count,
                       double time) final {
    queueLine([this, width, height, features = copyOf(features, count), time] {
      return records.featureFrame(width, height, *features, time);
    });
  }

  void addFrameStereo(int width, int height, const std::uint8_t *firstPixels,
                      const std::uint8_t *secondPixels, const FrameIntrinsics *firstIntrinsics,
                      const FrameIntrinsics *secondIntrinsics, int colorFormat, double time,
                      double fps) final {
    // Both videos are created even if one image is missing, so that index 0 stays the first camera
    // and index 1 the second.
    if (colorVideos.empty()) {
      addColorVideo(width, height, colorFormat, fps);
      addColorVideo(width, height, colorFormat, fps);
    } else if (colorVideos.size() == 1 && secondPixels) {
      // After mono frames made only the first camera's video, the second camera's images get
      // their own video rather than being dropped.
      addColorVideo(width, height, colorFormat, fps);
    }
    if (firstPixels) colorVideos[0]->addFrame(width, height, colorFormat, firstPixels);
    // Index 1 exists whenever there are second pixels: the branches above have made either both
    // videos or the missing second one.
    if (secondPixels) colorVideos[1]->addFrame(width, height, colorFormat, secondPixels);
    queueLine([this, width, height, hasFirst = firstPixels != nullptr,
               hasSecond = secondPixels != nullptr, first = copyOf(firstIntrinsics),
               second = copyOf(secondIntrinsics), colorFormat, time] {
      return records.stereoFrame(width, height, hasFirst, hasSecond, pointerTo(first),
                                 pointerTo(second), colorFormat, time);
    });
  }

  void addFeatureFrameWithDepth(int width, int height, const MonocularFeature *features,
                                std::size_t count, const std::uint8_t *depthPixels, double time,
                                double depthScale, double fps, int depthFormat) final {
    if (depthPixels) {
      // One depth stream serves this method and addFrameRgbd(), and the one that first needs it
      // picks the file name: "data.avi" here, "data2.avi" there.
      if (!depthVideo) addDepthVideo("data.avi", width, height, depthFormat, fps);
      depthVideo->addFrame(width, height, depthFormat, depthPixels);
    }
    queueLine([this, width, height, features = copyOf(features, count),
               hasDepth = depthPixels != nullptr, time, depthScale, depthFormat] {
      return records.featureFrameWithDepth(width, height, *features, hasDepth, time, depthScale,
                                           depthFormat);
    });
  }

  void addFrameRgbd(int width, int height, const std::uint8_t *colorPixels,
                    const std::uint8_t *depthPixels, int colorFormat, double time,
                    double depthScale, double fps, int depthFormat) final {
    // Unlike the other depth method, this one creates its videos before looking at the pixels, so
    // they exist even when an image is null.
    if (!depthVideo) addDepthVideo("data2.avi", width, height, depthFormat, fps);
    if (colorVideos.empty()) addColorVideo(width, height, colorFormat, fps);
    if (depthPixels) depthVideo->addFrame(width, height, depthFormat, depthPixels);
    if (colorPixels) colorVideos[0]->addFrame(width, height, colorFormat, colorPixels);
    queueLine([this, width, height, colorFormat, time, depthScale, depthFormat] {
      return records.rgbdFrame(width, height, colorFormat, time, depthScale, depthFormat);
    });
  }

  // The output is shared rather than copied, and turning it into JSON is left to the writer
  // thread; the job keeps it alive until then.
  void addOutput(std::shared_ptr<const quilvane::VioOutput> output) final {
    queueLine([output = std::move(output)] { return output->asJson(); });
  }

  void addPoseWithVelocity(const std::string &name, const quilvane::Pose &pose,
                           const quilvane::Vector3d &velocity) final {
    queueLine(
        [this, name, pose, velocity] { return records.poseWithVelocity(name, pose, velocity); });
  }

  void addPose(const std::string &name, const quilvane::Pose &pose) final {
    queueLine([this, name, pose] { return records.pose(name, pose); });
  }

  // The text is checked on the writer thread, so the caller gets no error for bad JSON; the line
  // is left out with a warning.
  void addJsonString(const std::string &json) final {
    queueLine(
        [text = std::make_shared<const std::string>(json)] { return LineRecords::rawJson(*text); });
  }

  // Copies the whole value once, at the call, so the caller may change its own afterwards. Copies
  // of the job share that one.
  void addJson(const nlohmann::json &value) final {
    queueLine([value = std::make_shared<const nlohmann::json>(value)] {
      return LineRecords::compactJson(*value);
    });
  }

  // This and the two configuration methods write at once on the caller's thread and throw on
  // failure, unlike the queued lines. A second call replaces the file.
  void writeCalibration(const std::string &text) final {
    writeTextFile(folder + "/calibration.json", text);
  }

  void writeConfigurationJson(const std::string &text) final {
    writeTextFile(folder + "/configuration.json", text);
  }

  void writeConfigurationYaml(const std::string &text) final {
    writeTextFile(folder + "/vio_config.yaml", text);
  }

 private:
  // Formats and writes one line on the writer thread. A line that cannot be formatted (text
  // that is not JSON or not UTF-8) is skipped there with a warning; nothing is thrown.
  template <class MakeLine>
  void queueLine(MakeLine makeLine) {
    // The job keeps a plain pointer to the recorder, which is why the destructor waits for the
    // queue to empty.
    writer->enqueue([this, makeLine] {
      std::string line;
      try {
        line = makeLine();
      } catch (const std::exception &e) {
        util::logWarn("skipped a recording line: %s", e.what());
        return;
      }
      // The result can be ignored, because LineFile itself warns at the first failure and refuses
      // the lines after it.
      dataFile->writeLine(std::move(line));
    });
  }

  // The number of videos so far serves as the new one's index, 0 and then 1, so the file number
  // follows the camera. The path has to be made before push_back() changes that number.
  void addColorVideo(int width, int height, int colorFormat, double fps) {
    const std::string path = numberedFileName(folder + "/data", int(colorVideos.size()), ".mp4");
    colorVideos.push_back(
        std::make_unique<VideoStream>(createColorVideoWriter(width, height, colorFormat, path, fps),
                                      width, height, colorFormat, path));
  }

  // Replaces the stream that depthVideo holds, so callers check that there is none yet.
  void addDepthVideo(const std::string &name, int width, int height, int depthFormat, double fps) {
    const std::string path = folder + "/" + name;
    depthVideo =
        std::make_unique<VideoStream>(createDepthVideoWriter(width, height, depthFormat, path, fps),
                                      width, height, depthFormat, path);
  }

  // Used on the callers' threads by the frame operations only.
  std::unique_ptr<VideoStream> depthVideo;
  // Indexed by camera and never longer than two. No lock guards the streams, so frame calls must
  // not overlap one another.
  std::vector<std::unique_ptr<VideoStream>> colorVideos;
  const std::string folder;
  // Used on the writer thread only, once built.
  std::unique_ptr<LineFile> dataFile;
  LineRecords records;
  // Declared last, so that if the constructor throws after creating it, it is destroyed before the
  // file and templates its jobs use.
  std::unique_ptr<accelerated::Processor> writer;
};

}  // namespace

Recorder::~Recorder() = default;

// The only way to get the implementation, whose type is local to this source; errors from its
// constructor reach the caller.
std::unique_ptr<Recorder> Recorder::build(const std::string &folder) {
  return std::make_unique<RecorderImplementation>(folder);
}

}  // namespace recorder
