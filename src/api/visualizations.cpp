/*
 * Draws the engine's debug pictures, either from an output handed over earlier or from the
 * engine's current state. createVisualization picks the type by name; update stores an output
 * where the type takes one, and draw later renders from it. visualize lets draw work directly on
 * the bitmap's pixels and converts only when draw has put its picture in another matrix. The types
 * that keep an output hold it behind a mutex, and those that draw through the debug renderer reach
 * it only inside a callback given to the engine.
 */
#include "api/visualizations.hpp"

#include <mutex>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "api/bitmap_impl.hpp"
#include "api/internal/output.hpp"
#include "api/track_statistics_image.hpp"
#include "image-arrays/cpu/image.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "views/debug_view_renderer.hpp"
#include "views/records/frame_visualization_data.hpp"

namespace api {

namespace {

using EngineOutput = std::shared_ptr<const InternalAPI::Output>;

// The drawings need what only the engine's own outputs carry (frame record, pose histories).
EngineOutput engineOutputOf(const std::shared_ptr<const quilvane::VioOutput> &output) {
  // A null output is passed on as null, which the drawings treat as nothing to draw; only an
  // output of a foreign type is an error.
  if (!output) return nullptr;
  EngineOutput engineOutput = std::dynamic_pointer_cast<const InternalAPI::Output>(output);
  if (!engineOutput) throw std::invalid_argument("the output was not made by a quilvane engine");
  return engineOutput;
}

// The output a visualisation draws. update and the drawings may run on different threads.
class HeldOutput {
 public:
  void set(EngineOutput output) {
    std::lock_guard<std::mutex> lock(mutex);
    held = std::move(output);
  }
  // Returns a shared pointer of its own, so the output stays alive through a drawing even if set
  // replaces it meanwhile. The lock covers just this copy, and a slow drawing never blocks update.
  EngineOutput get() const {
    std::lock_guard<std::mutex> lock(mutex);
    return held;
  }

 private:
  mutable std::mutex mutex;
  EngineOutput held;
};

// With equal channel counts the result shares the picture's pixels instead of copying them, so
// writing to one would change the other.
void convertChannels(const cv::Mat &picture, cv::Mat &converted, int channels) {
  const int from = picture.channels();
  if (from == channels) {
    converted = picture;
    return;
  }
  int code = -1;
  if (from == 1) code = channels == 3 ? cv::COLOR_GRAY2RGB : cv::COLOR_GRAY2RGBA;
  if (from == 3) code = channels == 1 ? cv::COLOR_RGB2GRAY : cv::COLOR_RGB2RGBA;
  if (from == 4) code = channels == 1 ? cv::COLOR_RGBA2GRAY : cv::COLOR_RGBA2RGB;
  // Both halves are needed. A two-channel picture leaves code at -1, while one channel into two
  // would pick COLOR_GRAY2RGBA above and is stopped only by the check on the target's channels.
  if (code < 0 || !(channels == 1 || channels == 3 || channels == 4)) {
    throw std::logic_error("cannot show a picture of " + std::to_string(from) + " channel(s) in " +
                           std::to_string(channels));
  }
  cv::cvtColor(picture, converted, code);
}

// Writes a picture of any size, 1, 3 or 4 channels and 8-bit or 0-to-1 real values into the
// pixels of `target`, which keeps its size and type.
void convertInto(const cv::Mat &picture, cv::Mat &target) {
  if (picture.empty() || target.empty()) return;
  cv::Mat eightBit;
  if (picture.depth() == CV_8U) {
    eightBit = picture;
  } else if (picture.depth() == CV_32F || picture.depth() == CV_64F) {
    // Values are rounded and clamped to the 8-bit range: 0.2 becomes 51, and 1.2 would give 306
    // but is stored as 255.
    picture.convertTo(eightBit, CV_8U, 255.0);
  } else {
    // Other integer depths are clamped without scaling, so a 16-bit 300 becomes 255.
    picture.convertTo(eightBit, CV_8U);
  }
  cv::Mat converted;
  convertChannels(eightBit, converted, target.channels());
  if (converted.size() != target.size()) {
    cv::Mat resized;
    // Nearest-neighbour repeats or drops whole pixels and blends none, so cells and thin lines
    // keep their exact values.
    cv::resize(converted, resized, target.size(), 0, 0, cv::INTER_NEAREST);
    converted = resized;
  }
  // Size and channels match by now, so for an 8-bit target copyTo writes into the existing memory.
  // Any other depth would make it allocate a new buffer, and the pixels the caller sees would not
  // change.
  converted.copyTo(target);
}

// Size, channel count and element type must all agree before the renderer can write straight into
// the matrix.
bool hasShapeOf(const cv::Mat &m, const accelerated::Image &image) {
  return m.rows == image.height && m.cols == image.width && m.channels() == image.channels &&
         m.depth() == accelerated::opencv::convertDataType(image.dataType);
}

// Renders the frame record of the latest output through the engine's debug renderer. Until an
// output with such a record arrives, both drawing methods return and leave the target as it was.
class VisualizationVideoOutput final : public Visualization {
 public:
  explicit VisualizationVideoOutput(InternalAPI &engine) : Visualization("VIDEO"), engine(engine) {}

  void update(std::shared_ptr<const quilvane::VioOutput> output) override {
    latest.set(engineOutputOf(output));
  }
  bool ready() override { return true; }

  void draw(cv::Mat &target) override {
    const EngineOutput output = latest.get();
    if (!output || !output->frameVisualizationData) return;
    const views::FrameVisualizationData &data = *output->frameVisualizationData;
    engine.useViewRenderer([&](views::DebugViewRenderer &renderer) {
      // A target of another shape gets a picture of the frame's own, for visualize to convert.
      if (data.image && !hasShapeOf(target, *data.image)) {
        // Assigning a new matrix detaches target from the caller's pixels. For a 640x480 frame and
        // a 320x240 bitmap, the renderer fills a 640x480 matrix, and visualize sees the changed
        // data pointer and shrinks the result into the bitmap.
        target = cv::Mat(data.image->height, data.image->width,
                         CV_MAKETYPE(accelerated::opencv::convertDataType(data.image->dataType),
                                     data.image->channels));
      }
      const auto image = accelerated::opencv::ref(target, target.depth() == CV_8U);
      renderer.draw(*image, data, *output, output->poseHistories);
    });
  }

  void drawImage(accelerated::Image &target) override {
    const EngineOutput output = latest.get();
    if (!output || !output->frameVisualizationData) return;
    engine.useViewRenderer([&](views::DebugViewRenderer &renderer) {
      renderer.draw(target, *output->frameVisualizationData, *output, output->poseHistories);
    });
  }

  std::unique_ptr<accelerated::Image> createDefaultImage() override {
    std::unique_ptr<accelerated::Image> image;
    engine.useViewRenderer(
        [&](views::DebugViewRenderer &renderer) { image = renderer.createOutputImage(); });
    // image is still null if the callback was not run, which is how the released views show up
    // here.
    if (!image) throw std::logic_error("the debug views were released by destroyOpenGl");
    return image;
  }

 private:
  InternalAPI &engine;
  HeldOutput latest;
};

class VisualizationPose final : public Visualization {
 public:
  explicit VisualizationPose(InternalAPI &engine) : Visualization("POSE"), engine(engine) {}

  void update(std::shared_ptr<const quilvane::VioOutput> output) override {
    latest.set(engineOutputOf(output));
  }
  // Makes the renderer, whose trajectory switches the host may want to set before drawing;
  // false once the views were released.
  bool ready() override {
    // The callback does nothing; the call is made for its side effect and its result.
    return engine.useViewRenderer([](views::DebugViewRenderer &) {});
  }
  void draw(cv::Mat &target) override {
    const EngineOutput output = latest.get();
    if (!output) return;
    engine.useViewRenderer([&](views::DebugViewRenderer &renderer) {
      renderer.drawMap(target, *output, output->poseHistories);
    });
  }

 private:
  InternalAPI &engine;
  HeldOutput latest;
};

// Has no update of its own, so the base class throws when given an output: the picture comes from
// the engine's state at the moment of drawing.
class VisualizationKfCorrelation final : public Visualization {
 public:
  explicit VisualizationKfCorrelation(InternalAPI &engine)
      : Visualization("KF_CORRELATION"), engine(engine) {}
  bool ready() override { return true; }
  void draw(cv::Mat &target) override { engine.visualizeKfCorrelation(target); }

 private:
  InternalAPI &engine;
};

class VisualizationCovarianceMagnitudes final : public Visualization {
 public:
  explicit VisualizationCovarianceMagnitudes(InternalAPI &engine)
      : Visualization("COVARIANCE_MAGNITUDES"), engine(engine) {}
  bool ready() override { return true; }
  void draw(cv::Mat &target) override { engine.visualizeCovarianceMagnitudes(target); }

 private:
  InternalAPI &engine;
};

class VisualizationTrackStatistics final : public Visualization {
 public:
  VisualizationTrackStatistics() : Visualization("TRACK_STATISTICS") {}

  // Only outputs that carry statistics replace the one drawn, so that a frame without them
  // (or an output without a frame) never leaves the picture without its data.
  void update(std::shared_ptr<const quilvane::VioOutput> output) override {
    const EngineOutput engineOutput = engineOutputOf(output);
    if (engineOutput && engineOutput->frameVisualizationData &&
        engineOutput->frameVisualizationData->trackStatistics) {
      latest.set(engineOutput);
    }
  }
  // Becomes true with the first output that carries statistics and stays true, since update never
  // stores null.
  bool ready() override { return latest.get() != nullptr; }
  void draw(cv::Mat &target) override {
    const EngineOutput output = latest.get();
    if (!output) return;
    // Neither pointer is checked again, because update keeps only outputs that have both.
    // Loosening its condition would make this dereference null.
    drawTrackStatistics(target, *output->frameVisualizationData->trackStatistics);
  }

 private:
  HeldOutput latest;
};

}  // namespace

// Only the pointer is kept, so the text must outlive the object; the types here pass string
// literals.
Visualization::Visualization(const char *name) : name(name) {}
Visualization::~Visualization() = default;

// The bitmap takes over the image. Types that do not override createDefaultImage throw from that
// call, before any bitmap exists.
std::unique_ptr<quilvane::Bitmap> Visualization::createDefaultBitmap() {
  return std::make_unique<quilvane::BitmapImpl>(createDefaultImage());
}

void Visualization::update(std::shared_ptr<const quilvane::VioOutput>) {
  throw std::logic_error(std::string(name) +
                         " visualizations draw the engine's current state and take no outputs");
}

// drawn starts as a second header on the bitmap's pixels. If draw writes in place, the data
// pointers stay equal and nothing is copied; if it replaces the matrix, only drawn moves to the
// new memory while view still refers to the bitmap and receives the converted picture.
void Visualization::visualize(quilvane::Bitmap &target) {
  cv::Mat view = target.asOpenCV();
  cv::Mat drawn = view;
  draw(drawn);
  if (drawn.data != view.data) convertInto(drawn, view);
}

void Visualization::drawImage(accelerated::Image &) {
  throw std::logic_error(std::string(name) + " visualizations cannot draw into an image");
}

std::unique_ptr<accelerated::Image> Visualization::createDefaultImage() {
  throw std::logic_error(std::string(name) + " visualizations have no default bitmap");
}

std::shared_ptr<Visualization> createVisualization(
    const std::string &name, InternalAPI &engine, const std::function<void()> &enableFrameRecords) {
  if (name == "VIDEO") {
    // An empty function is accepted and skipped; calling it would throw std::bad_function_call.
    if (enableFrameRecords) enableFrameRecords();
    return std::make_shared<VisualizationVideoOutput>(engine);
  }
  if (name == "KF_CORRELATION") return std::make_shared<VisualizationKfCorrelation>(engine);
  if (name == "POSE") return std::make_shared<VisualizationPose>(engine);
  if (name == "COVARIANCE_MAGNITUDES") {
    return std::make_shared<VisualizationCovarianceMagnitudes>(engine);
  }
  if (name == "TRACK_STATISTICS") return std::make_shared<VisualizationTrackStatistics>();
  if (name == "AR") throw std::invalid_argument("no GPU support");
  throw std::invalid_argument("Unsupported visualization type!");
}

}  // namespace api
