// The GPU paths cannot run in this build; this at least compiles their shaders with the
// reference GLSL compiler, declaring what a GPU back end provides to a fragment body.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "commandline/parameters.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/camera/undistortion.hpp"
#include "tracker/features/gpu_image_pyramid.hpp"
#include "tracker/features/gpu_optical_flow.hpp"

// POSIX leaves this declaration to the program; posix_spawnp below takes it so that the compiler
// runs with the test's own environment.
extern char **environ;

namespace {

const char *const COMPILER = "glslangValidator";

// The declarations of the back end: the output pixel's position and the output size, one
// sampler per input (u_texture, or u_texture1.. with several) and the output value.
struct Interface {
  // The order matters, because the place in the list becomes the number in the uniform's name:
  // {sampler2D, isampler2D} declares a float u_texture1 and an integer u_texture2.
  std::vector<std::string> samplers;  // "sampler2D" for float and fixed point, "isampler2D"...
  std::string output;                 // "float", "vec2", "vec4"
};

// The body is appended last, since GLSL wants #version before everything else and names declared
// before they are used. A body must therefore bring its own main but no #version line.
std::string withInterface(const std::string &body, const Interface &interface) {
  std::ostringstream s;
  s << "#version 300 es\n"
       "precision highp float;\nprecision highp int;\n"
       "precision highp sampler2D;\nprecision highp isampler2D;\n"
       "in vec2 v_texCoord;\nuniform vec2 u_outSize;\n";
  // A single input is called plain u_texture, without a number; from two inputs on the numbers
  // start at 1, not 0.
  for (std::size_t i = 0; i < interface.samplers.size(); ++i) {
    s << "uniform " << interface.samplers[i] << " u_texture"
      << (interface.samplers.size() > 1 ? std::to_string(i + 1) : "") << ";\n";
  }
  s << "out " << interface.output << " outValue;\n" << body;
  return s.str();
}

bool compilerAvailable() {
  // The shell's "command -v" exits with 0 only if it finds the name, and its output is discarded
  // to keep the test log quiet.
  return std::system((std::string("command -v ") + COMPILER + " >/dev/null 2>&1").c_str()) == 0;
}

// Compiles the fragment shaders, named by their files, in one run of the compiler; its report
// when one fails, else empty.
std::string compileErrors(const std::vector<std::pair<std::string, std::string>> &shaders) {
  const std::string directory = testing::TempDir();
  const std::string log = directory + "quilvane_shaders.log";
  std::vector<std::string> paths;
  for (const auto &shader : shaders) {
    paths.push_back(directory + "quilvane_" + shader.first + ".frag");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // compiler starts. The .frag ending tells the compiler which shader stage to assume.
    std::ofstream(paths.back()) << shader.second;
  }
  std::vector<char *> argv = {const_cast<char *>(COMPILER)};
  // The arguments point into the strings of paths, so this runs only once that vector is complete:
  // a later push_back could move the strings and leave dangling pointers.
  for (std::string &path : paths) argv.push_back(&path[0]);
  // The spawned program finds the end of its arguments by this null pointer.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output has to be opened on the log before the next action copies descriptor 1 to 2;
  // in the other order, error messages would bypass the log.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  // The result is an error number, 0 on success, and pid is meaningful only in that case, which is
  // why the wait below depends on it.
  const int spawned = posix_spawnp(&pid, COMPILER, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned == 0) waitpid(pid, &status, 0);
  std::ostringstream report;
  report << std::ifstream(log).rdbuf();
  // The temporary files are removed ahead of the returns, so a failed start or a rejected shader
  // leaves none of them behind.
  for (const std::string &path : paths) std::remove(path.c_str());
  std::remove(log.c_str());
  if (spawned != 0) return "could not start " + std::string(COMPILER);
  // A compiler ended by a signal has no exit code, so WIFEXITED is tested first and such a run
  // falls through to the report.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  return report.str();
}

TEST(GpuShaderCompile, EveryShaderTextCompiles) {
  if (!compilerAvailable()) GTEST_SKIP() << COMPILER << " (glslang-tools) is not installed";
  using tracker::GpuFlowStep;
  TrackerParameters parameters;
  const std::string f = "sampler2D", i = "isampler2D";
  // Each row ties a shader to the samplers its body reads, in numbered order, and to its output
  // type. A change to a shader's inputs has to be repeated here, or its declarations no longer
  // fit.
  const struct {
    std::string name;
    std::string body;
    Interface interface;
  } shaders[] = {
      {"hessian_sum", tracker::gpuFlowShader(GpuFlowStep::HESSIAN_SUM, parameters), {{f, i}, "vec4"}},
      {"hessian_inverse", tracker::gpuFlowShader(GpuFlowStep::HESSIAN_INVERSE, parameters),
       {{f}, "vec4"}},
      {"residual_sum", tracker::gpuFlowShader(GpuFlowStep::RESIDUAL_SUM, parameters),
       {{f, f, i, f}, "vec2"}},
      {"update", tracker::gpuFlowShader(GpuFlowStep::UPDATE, parameters), {{f, f, f}, "vec4"}},
      {"update_finer", tracker::gpuFlowShader(GpuFlowStep::UPDATE_TO_FINER_LEVEL, parameters),
       {{f, f, f}, "vec4"}},
      {"encode", tracker::gpuFlowShader(GpuFlowStep::ENCODE, parameters), {{f}, "vec4"}},
      {"level_readback", tracker::levelReadbackShader(31), {{f}, "float"}},
      {"gradient_readback", tracker::gradientReadbackShader(31), {{i}, "vec4"}},
  };
  std::vector<std::pair<std::string, std::string>> sources;
  for (const auto &shader : shaders)
    sources.emplace_back(shader.name, withInterface(shader.body, shader.interface));

  // Undistortion onto a rectified pinhole camera, from each model with distortion.
  tracker::CameraIntrinsics intrinsics;
  intrinsics.focalLengthX = intrinsics.focalLengthY = 300;
  intrinsics.principalPointX = 320;
  intrinsics.principalPointY = 240;
  // A turn of 0.1 radians about the vertical axis keeps the target's orientation from being the
  // identity.
  const Eigen::Matrix3d rotation = Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitY()).matrix();
  const auto target = tracker::buildPinholeCamera(intrinsics, 640, 480, &rotation);
  // Set only after the target is built, so the coefficients go to the source cameras alone.
  intrinsics.distortionCoefficients = {0.1, -0.02, 0.001};
  const auto pinhole = tracker::buildPinholeCamera(intrinsics, 640, 480, &rotation);
  intrinsics.model = tracker::CameraModel::KANNALA_BRANDT4;
  intrinsics.distortionCoefficients = {0.1, -0.02, 0.001, 0.0005};
  const auto fisheye = tracker::buildFisheyeCamera(intrinsics, 640, 480, 140);
  // The pairs carry raw pointers; the cameras stay owned by the variables above, which outlive the
  // loop.
  for (const auto &frame : {std::make_pair("pinhole", pinhole.get()),
                            std::make_pair("fisheye", fisheye.get())}) {
    sources.emplace_back(std::string("undistort_") + frame.first,
                         withInterface(tracker::undistortionShader(*target, *frame.second),
                                       {{f}, "float"}));
  }
  // Comparing with the empty string, rather than testing a flag, puts the compiler's messages into
  // the failure output.
  EXPECT_EQ(compileErrors(sources), "");
}

}  // namespace
