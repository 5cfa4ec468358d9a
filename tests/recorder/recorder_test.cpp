/*
 * Makes whole recordings in temporary folders and reads back what reached the disk: the lines of
 * data.jsonl, the text copies and the videos. The add calls hand their lines to a writer thread,
 * and destroying the recorder waits for that thread, so a test ends the recorder before it reads
 * the results. Failures to open the recording are thrown by build, whereas a line or frame that
 * cannot be recorded later costs a warning on stderr. Tests that expect warnings capture stderr
 * before the first add call and fetch it once the recorder is gone.
 */
#include "recorder/recorder.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "quilvane/output.hpp"
#include "recording_fixtures.hpp"

namespace {

using quilvane::FrameIntrinsics;
using quilvane::MonocularFeature;
using recorder::Recorder;
using recorder_test::countOf;
using recorder_test::readFile;
using recorder_test::readLines;
using recorder_test::readVideo;
using recorder_test::TemporaryFolder;
using recorder_test::VideoContent;

// The number itself can reach the user: the warning about a dropped frame prints RGBA as "format
// 3".
constexpr int GRAY = 1, RGBA = 3, GRAY16 = 5;
// build writes this line first, so a file holds one line more than the records added to it.
const std::string VERSION_LINE = R"({"version":"1.0.0"})";

// An output whose JSON is a fixed text; it notes the thread that asked for it.
class FixedOutput : public quilvane::VioOutput {
 public:
  explicit FixedOutput(std::string json) : json(std::move(json)) {}
  // Needed only to make the class concrete; these tests look at the JSON alone.
  quilvane::CameraPose getCameraPose(int) const override { return {}; }
  std::string asJson() const override {
    // Linux limits thread names to 16 bytes including the terminating zero, so this buffer holds
    // any of them.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    threadName = name;
    return json;
  }

  // Mutable because asJson is const. Each asJson call overwrites it, including a call by the test
  // itself. The test reads it only after the recorder is gone, so the writer thread no longer
  // touches it.
  mutable std::string threadName;

 private:
  std::string json;
};

std::string data(const TemporaryFolder &folder) {
  return folder / "data.jsonl";
}

// The mask can only be read by setting it, so it is cleared and put back at once. It belongs to
// the whole process: a file made by another thread in between would ignore the mask, so call this
// when no recorder is running.
mode_t currentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

TEST(Recorder, BuildCreatesMissingFoldersAndStartsWithTheVersionRecord) {
  TemporaryFolder root;
  const std::string folder = root / "first/second/third";
  // One parent exists beforehand and two levels are missing, so build has to handle both. The loop
  // below checks the mode of just the two folders that build made.
  std::filesystem::create_directory(root / "first");
  Recorder::build(folder).reset();
  for (const std::string &path : {root / "first/second", folder}) {
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // The folders are requested with mode 0755 and the process mask takes bits away: a mask of 022
    // leaves 0755, a mask of 077 leaves 0700.
    EXPECT_EQ(status.st_mode & 0777, 0755 & ~currentUmask()) << path;
  }
  EXPECT_EQ(readFile(folder + "/data.jsonl"), VERSION_LINE + "\n");
}

// The builder's short-lived recorder and the engine's recorder share a folder.
TEST(Recorder, TextCopiesAndASecondRecorderOnTheSameFolder) {
  TemporaryFolder folder;
  {
    auto copies = Recorder::build(folder.path);
    copies->writeCalibration(R"({"cameras": []})");
    copies->writeConfigurationYaml("maxTracks: 100");
    copies->writeConfigurationJson("");
    // This sample must not survive: the second build starts data.jsonl afresh, while the three
    // text copies stay as they are.
    copies->addGyro({1, 2, 3}, 0.5);
  }
  auto session = Recorder::build(folder.path);
  session->addAcc({0, 0, 9.81}, 1.0);
  session.reset();
  // Each copy gets a line feed at its end, so even the empty configuration gives a file with one
  // byte.
  EXPECT_EQ(readFile(folder / "calibration.json"), "{\"cameras\": []}\n");
  EXPECT_EQ(readFile(folder / "vio_config.yaml"), "maxTracks: 100\n");
  EXPECT_EQ(readFile(folder / "configuration.json"), "\n");
  EXPECT_EQ(readLines(data(folder)),
            (std::vector<std::string>{
                VERSION_LINE,
                R"({"sensor":{"type":"accelerometer","values":[0.0,0.0,9.81]},"time":1.0})"}));
}

// Destroying the recorder right after many calls still writes every line, in call order.
TEST(Recorder, EveryQueuedLineIsWrittenBeforeTheRecorderIsGone) {
  TemporaryFolder folder;
  const std::string outputJson = R"({"status":"TRACKING","time":1.0})";
  auto output = std::make_shared<FixedOutput>(outputJson);
  std::vector<std::string> expected{VERSION_LINE};
  constexpr int FRAMES = 100, SAMPLES_PER_FRAME = 4;
  std::vector<std::uint8_t> pixels(32 * 24 * 4);
  {
    auto recorder = Recorder::build(folder.path);
    const FrameIntrinsics intrinsics{100, 100, 16, 12};
    for (int frame = 0; frame < FRAMES; ++frame) {
      for (int sample = 0; sample < SAMPLES_PER_FRAME; ++sample) {
        // Quarter steps are exact in binary, so the times print short: sample 3 of frame 7 is at
        // 7.75.
        const double t = frame + 0.25 * sample;
        recorder->addGyro({0.0, 0.0, 1.0}, t);
        recorder->addAcc({0.0, 9.5, 0.0}, t);
        // The JSON library sorts object keys and dumps without spaces, which is the form the
        // recorder writes.
        expected.push_back(nlohmann::json{
            {"sensor", {{"type", "gyroscope"}, {"values", {0.0, 0.0, 1.0}}}},
            {"time", t}}.dump());
        expected.push_back(nlohmann::json{
            {"sensor", {{"type", "accelerometer"}, {"values", {0.0, 9.5, 0.0}}}},
            {"time", t}}.dump());
      }
      pixels[0] = std::uint8_t(frame);
      recorder->addFrameMono(32, 24, pixels.data(), &intrinsics, RGBA, frame, 30);
      // A placeholder for the frame's record, which is checked by its fields instead of its full
      // text. It cannot be mistaken for another expected line, since those start with a brace.
      expected.push_back("frame " + std::to_string(frame));
      recorder->addOutput(output);
      expected.push_back(outputJson);
      recorder->addJson({{"time", double(frame)}, {"trigger", {{"tag", frame}}}});
      expected.push_back(
          nlohmann::json{{"time", double(frame)}, {"trigger", {{"tag", frame}}}}.dump());
    }
  }
  std::vector<std::string> lines = readLines(data(folder));
  // The version line plus 100 frames of 8 samples, a frame, an output and a trigger make 1 + 100 *
  // 11 = 1101 lines. A mismatch has to stop the test here, because the loop uses the same index
  // for both lists.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (expected[i].rfind("frame ", 0) == 0) {
      const int number = std::stoi(expected[i].substr(6));
      const nlohmann::json record = nlohmann::json::parse(lines[i]);
      EXPECT_EQ(record["number"], number);
      EXPECT_EQ(record["frames"][0]["number"], number);
      EXPECT_EQ(record["frames"][0]["colorFormat"], "rgba");
    } else {
      EXPECT_EQ(lines[i], expected[i]) << "line " << i;
    }
  }
  EXPECT_EQ(readVideo(folder / "data.mp4"), (VideoContent{FRAMES, 32, 24}));
}

TEST(Recorder, OutputLinesAreTheirJsonTakenOnTheWriterThread) {
  TemporaryFolder folder;
  auto output = std::make_shared<FixedOutput>(R"({"a":1,"position":{"x":0.5}})");
  auto recorder = Recorder::build(folder.path);
  recorder->addOutput(output);
  recorder.reset();
  // This has to come before the next check, whose own asJson call replaces the noted name with
  // that of the test's thread.
  EXPECT_EQ(output->threadName, "vioRecJSONL");
  EXPECT_EQ(readLines(data(folder)).back(), output->asJson());
}

TEST(Recorder, RawJsonAndTextThatIsNotJsonOrNotUtf8) {
  TemporaryFolder folder;
  testing::internal::CaptureStderr();
  {
    auto recorder = Recorder::build(folder.path);
    recorder->addJsonString(R"({"z": 1, "a": [1, 2]})");
    recorder->addJsonString("{\"z\": 1,\n \"a\": 2}");
    recorder->addJsonString("{\"one\": \"line\"}\n");
    recorder->addJsonString("{\"broken\": ");
    recorder->addJsonString("\"\xc3\x28\"");
    quilvane::Pose pose;
    recorder->addPose("name\xff", pose);
    recorder->addJson({{"text", "\xfe"}});
    recorder->addPose("ARKit", pose);
  }
  const std::string warnings = testing::internal::GetCapturedStderr();
  // The four are the unfinished object, the string with a bad UTF-8 sequence, the pose name and
  // the text value with stray bytes. Each costs only its own line: the ARKit pose added after them
  // is still written.
  EXPECT_EQ(countOf(warnings, "Quilvane WARN: skipped a recording line: "), 4) << warnings;
  EXPECT_EQ(readLines(data(folder)),
            (std::vector<std::string>{
                VERSION_LINE, R"({"z": 1, "a": [1, 2]})", R"({"a":2,"z":1})", R"({"one": "line"})",
                R"({"ARKit":{"orientation":{"w":1.0,"x":0.0,"y":0.0,"z":0.0},)"
                R"("position":{"x":0.0,"y":0.0,"z":0.0}},"time":0.0})"}));
}

TEST(Recorder, FramesWithoutPixelsStartNoEncoder) {
  TemporaryFolder folder;
  auto recorder = Recorder::build(folder.path);
  // Without an image the size may be 0 x 0 and the pointer null; the record is written all the
  // same.
  recorder->addFrameMono(0, 0, nullptr, nullptr, RGBA, 1.0, 30);
  // Makes both camera writers, which start nothing until an image arrives.
  recorder->addFrameStereo(32, 24, nullptr, nullptr, nullptr, nullptr, RGBA, 2.0, 30);
  const std::vector<MonocularFeature> features{{3, 1.5f, 2.5f}};
  recorder->addFeatureFrameWithDepth(32, 24, features.data(), features.size(), nullptr, 3.0, 0.001,
                                     30, GRAY16);
  recorder->addFeatureFrame(32, 24, features.data(), features.size(), 4.0);
  recorder.reset();
  const std::vector<std::string> lines = readLines(data(folder));
  // The version line and one line for each of the four calls.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines[1].find(R"("colorFormat":"none")"), std::string::npos);
  EXPECT_EQ(countOf(lines[2], R"("colorFormat":"none")"), 2);
  EXPECT_NE(lines[3].find(R"("hasDepth":false)"), std::string::npos);
  EXPECT_NE(lines[4].find(R"("features":[{"id":3,"point":[1.5,2.5]}])"), std::string::npos);
  // These are the colour (.mp4) and depth (.avi) names for both cameras, so a video started for
  // any of the calls would be found.
  for (const char *video : {"data.mp4", "data2.mp4", "data.avi", "data2.avi"}) {
    EXPECT_FALSE(std::filesystem::exists(folder / video)) << video;
  }
}

// Each input kind with the real encoder; the videos are read back with OpenCV.
TEST(Recorder, VideoFilesOfEachFrameKind) {
  constexpr int W = 32, H = 24;
  // RGBA takes 4 bytes per pixel and 16-bit depth takes 2, so the buffers hold 3072 and 1536
  // bytes.
  const std::vector<std::uint8_t> rgba(W * H * 4, 90), depth(W * H * 2, 7);
  const std::vector<MonocularFeature> features{{1, 2.0f, 3.0f}};
  const FrameIntrinsics intrinsics{100, 100, 16, 12};
  const VideoContent twoFrames{2, W, H};
  // The lambdas capture nothing, which lets them convert to plain function pointers. What they
  // need at run time therefore comes in as arguments, and each one uses only its share.
  const struct {
    const char *kind;
    void (*record)(Recorder &, const std::uint8_t *, const std::uint8_t *, const FrameIntrinsics &,
                   const std::vector<MonocularFeature> &, double);
    // The camera's position decides between "data" and "data2", and the content decides the
    // extension: colour goes to .mp4, 16-bit depth to .avi. Colour plus depth thus gives data.mp4
    // and data2.avi.
    std::vector<const char *> videos;
  } cases[] = {
      {"mono",
       [](Recorder &r, const std::uint8_t *pixels, const std::uint8_t *, const FrameIntrinsics &k,
          const std::vector<MonocularFeature> &,
          double t) { r.addFrameMono(W, H, pixels, &k, RGBA, t, 30); },
       {"data.mp4"}},
      {"stereo",
       [](Recorder &r, const std::uint8_t *pixels, const std::uint8_t *, const FrameIntrinsics &k,
          const std::vector<MonocularFeature> &,
          double t) { r.addFrameStereo(W, H, pixels, pixels, &k, &k, RGBA, t, 30); },
       {"data.mp4", "data2.mp4"}},
      {"features with depth",
       [](Recorder &r, const std::uint8_t *, const std::uint8_t *depth, const FrameIntrinsics &,
          const std::vector<MonocularFeature> &f, double t) {
         r.addFeatureFrameWithDepth(W, H, f.data(), f.size(), depth, t, 0.001, 30, GRAY16);
       },
       {"data.avi"}},
      {"colour plus depth",
       [](Recorder &r, const std::uint8_t *pixels, const std::uint8_t *depth,
          const FrameIntrinsics &, const std::vector<MonocularFeature> &,
          double t) { r.addFrameRgbd(W, H, pixels, depth, RGBA, t, 0.001, 30, GRAY16); },
       {"data.mp4", "data2.avi"}},
  };
  for (const auto &c : cases) {
    TemporaryFolder folder;
    {
      auto recorder = Recorder::build(folder.path);
      for (int i = 0; i < 2; ++i)
        c.record(*recorder, rgba.data(), depth.data(), intrinsics, features, i);
    }
    for (const char *video : c.videos)
      EXPECT_EQ(readVideo(folder / video), twoFrames) << c.kind << ": " << video;
    // Counts everything in the folder, data.jsonl plus the listed videos, so a stray extra file
    // fails too. For stereo that is 3 entries.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), {}),
              std::ptrdiff_t(1 + c.videos.size()))
        << c.kind;
  }
}

// The first image fixes the size of a camera's video. Later images of another size stay out of it,
// but do not end it.
TEST(Recorder, AFrameOfAnotherSizeIsDroppedFromTheVideoWithAWarning) {
  TemporaryFolder folder;
  const std::vector<std::uint8_t> large(64 * 48 * 4, 50), small(32 * 24 * 4, 200);
  testing::internal::CaptureStderr();
  {
    auto recorder = Recorder::build(folder.path);
    recorder->addFrameMono(64, 48, large.data(), nullptr, RGBA, 0.0, 30);
    recorder->addFrameMono(32, 24, small.data(), nullptr, RGBA, 1.0, 30);
    recorder->addFrameMono(32, 24, small.data(), nullptr, RGBA, 2.0, 30);
    recorder->addFrameMono(64, 48, large.data(), nullptr, RGBA, 3.0, 30);
    // The second camera's video, made after mono frames, takes the stereo images.
    recorder->addFrameStereo(64, 48, large.data(), large.data(), nullptr, nullptr, RGBA, 4.0, 30);
  }
  const std::string warnings = testing::internal::GetCapturedStderr();
  // Two small frames are dropped but only one warning is expected, so a stream of wrong-sized
  // frames does not flood stderr.
  EXPECT_EQ(countOf(warnings, "Quilvane WARN: dropped a 32x24 frame (format 3) from \""), 1)
      << warnings;
  // The large mono frames at 0.0 and 3.0 and the first stereo image make three.
  EXPECT_EQ(readVideo(folder / "data.mp4"), (VideoContent{3, 64, 48}));
  EXPECT_EQ(readVideo(folder / "data2.mp4"), (VideoContent{1, 64, 48}));
  // Dropping an image does not drop its record: the version line, four mono records and one stereo
  // record make 6.
  EXPECT_EQ(readLines(data(folder)).size(), 6u);
}

// Folder names that would change a shell command.
TEST(Recorder, FolderNamesWithShellCharactersRecordAsTheyAre) {
  TemporaryFolder root;
  const std::vector<std::uint8_t> pixels(32 * 24 * 4, 128);
  // The second name contains the root's own path with its slashes, so it is a chain of nested
  // folders that build has to create.
  for (const std::string &name : {std::string("a b;touch X"), "x;touch " + root.path + "/X;y",
                                  std::string("q'uote\"$(touch X)")}) {
    const std::string folder = root / name;
    {
      auto recorder = Recorder::build(folder);
      for (int i = 0; i < 2; ++i)
        recorder->addFrameMono(32, 24, pixels.data(), nullptr, RGBA, i, 30);
    }
    EXPECT_EQ(readVideo(folder + "/data.mp4"), (VideoContent{2, 32, 24})) << name;
    EXPECT_EQ(readLines(folder + "/data.jsonl").size(), 3u) << name;
  }
  // A shell would have run one of the touch commands and left an X, either under the root or in
  // the current folder.
  EXPECT_FALSE(std::filesystem::exists(root / "X"));
  EXPECT_FALSE(std::filesystem::exists("X"));
}

TEST(Recorder, AFolderThatCannotBeWrittenIsAnErrorOfBuild) {
  TemporaryFolder root;
  std::ofstream(root / "file") << "in the way";
  // A folder takes the place of the line file, so the recording folder is fine but opening the
  // file fails.
  std::filesystem::create_directories(root / "folder/data.jsonl");
  std::filesystem::create_directory(root / "full");
  // /dev/full can be opened, but writes to it fail for lack of space. The case passes only if
  // build really writes the version line out and checks the result, instead of leaving it in a
  // buffer.
  std::filesystem::create_symlink("/dev/full", root / "full/data.jsonl");
  const struct {
    std::string folder, message;
  } cases[] = {
      {root / "file",
       "cannot create the recording folder \"" + root / "file" + "\": Not a directory"},
      {root / "file/sub",
       "cannot create the recording folder \"" + root / "file/sub" + "\": Not a directory"},
      {root / "folder",
       "cannot write the recording file \"" + root / "folder/data.jsonl" + "\": Is a directory"},
      {root / "full", "cannot write the recording file \"" + root / "full/data.jsonl" +
                          "\": No space left on device"},
  };
  // The exact message is compared, since it must name the path at fault and the system's reason. A
  // missing exception is noted without stopping the loop, so the other cases still run.
  for (const auto &c : cases) {
    try {
      Recorder::build(c.folder);
      ADD_FAILURE() << "no error for " << c.folder;
    } catch (const std::runtime_error &e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  auto recorder = Recorder::build(root / "copies");
  // The folder is put in the way after build has succeeded, so this failure belongs to the copy
  // and is thrown to its caller.
  std::filesystem::create_directory(root / "copies/calibration.json");
  EXPECT_THROW(recorder->writeCalibration("{}"), std::runtime_error);
}

TEST(Recorder, AFolderWithoutWritePermissionIsAnErrorOfBuild) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TemporaryFolder root;
  std::filesystem::create_directory(root / "locked");
  // Read and execute let the folder be entered and listed, but nothing can be created in it. The
  // first check then fails on making the subfolder, the second on making data.jsonl in a folder
  // that exists.
  std::filesystem::permissions(
      root / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_THROW(Recorder::build(root / "locked/session"), std::runtime_error);
  EXPECT_THROW(Recorder::build(root / "locked"), std::runtime_error);
}

// Caps the size of files this process writes, as a full disk would; writes past the cap fail
// with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &previous);
    // The default action of SIGXFSZ ends the process, so it is ignored before the limit goes down.
    previousHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previous;
    // Only the soft limit is lowered. An ordinary process cannot raise its hard limit again, so
    // lowering that one would make the cap permanent.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit is lifted before the signal's handler returns, so the cap is never in force while
  // the signal could end the process.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous);
    signal(SIGXFSZ, previousHandler);
  }

 private:
  rlimit previous;
  sighandler_t previousHandler;
};

TEST(Recorder, AWriteFailureWhileRunningCostsOneWarningAndLeavesWholeLines) {
  TemporaryFolder folder;
  auto recorder = Recorder::build(folder.path);
  testing::internal::CaptureStderr();
  {
    // Set after build, so the version line is already in the file. That line takes 20 bytes and a
    // sample line about 70, so at most 14 of the 100 samples fit below the cap.
    FileSizeLimit limit(1000);
    for (int i = 0; i < 100; ++i) recorder->addGyro({0.125, 0.25, 0.5}, i);
    // The recorder has to finish while the cap still holds; otherwise lines still queued could be
    // written after the limit is lifted.
    recorder.reset();
  }
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(countOf(warnings, "Quilvane WARN: cannot write the recording file \"" + data(folder) +
                                  "\": File too large; the lines from here on are lost"),
            1)
      << warnings;
  const std::string text = readFile(data(folder));
  ASSERT_FALSE(text.empty());
  // The cap can fall in the middle of a line. The part already written must not stay behind, so
  // the file has to end with a line feed.
  EXPECT_EQ(text.back(), '\n');
  const std::vector<std::string> lines = readLines(data(folder));
  EXPECT_GT(lines.size(), 2u);
  // A complete recording would have 101 lines, the version and 100 samples, so fewer shows that
  // the cap took effect.
  EXPECT_LT(lines.size(), 101u);
  for (const std::string &line : lines) EXPECT_TRUE(nlohmann::json::accept(line)) << line;
}

}  // namespace
