/*
 * Tracks points from one image pyramid to another with shaders, one batch of rows at a time. A
 * batch uploads template and target coordinates at the top level's scale, then walks down the
 * levels: the inverse structure tensor is made once per level, after which residual and update
 * steps alternate for a fixed number of iterations, swapping two coordinate images. A lost point
 * carries a marker value that the later steps pass on. The final targets come back as 16-bit
 * codes, decoded before the next batch reuses the same images and buffers.
 */
#include "tracker/features/gpu_optical_flow.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "commandline/parameters.hpp"
#include "image-arrays/function.hpp"
#include "image-arrays/queue.hpp"
#include "tracker/camera/camera_base.hpp"
#include "tracker/camera/gpu_operations.hpp"
#include "tracker/features/image_pyramid.hpp"
#include "tracker/features/optical_flow.hpp"

namespace tracker {
namespace {

using Byte = accelerated::FixedPoint<std::uint8_t>;
namespace ops = accelerated::operations;

// Marks a lost point in every image that carries coordinates or sums.
constexpr double PIX_COORD_NA = -1000000;
// Gradients are Scharr derivatives on the 0..255 scale, 32 x 255 times the derivative of the
// intensity read as 0..1 (the kernel's weights sum to 16 on each side, over two pixels).
const float GRADIENT_SCALE = float(1.0 / 8160);
// The eigenvalue threshold applies to the tensor averaged over the window; the shader's sums
// are of the gradients scaled as above.
constexpr double MIN_EIGENVALUE_SCALE = 0.0625;
// Final positions travel as 16-bit codes of 1/20 pixel; 65535 marks a lost point.
constexpr int FIX_SCALE = 20;
// The encoder emits real positions only below this code, so the largest position it can carry is
// 65534 / 20 = 3276.7 pixels.
constexpr int OUT_NA = 65535;

// WINDOW_W is the half width without the centre: a window of 21 gives 10, and loops from -10 to 10
// cover 21 texels. By integer division an even window of 20 gives 9, so its loops cover 19.
std::string commonHeader(const TrackerParameters &parameters) {
  return "#define WINDOW_W " + std::to_string((parameters.pyrLKWindowSize - 1) / 2) + "\n" +
         "const float PIX_COORD_NA = float(" + formatShort(PIX_COORD_NA) + ");\n" +
         "const float GRADIENT_SCALE = float(" + formatShort(GRADIENT_SCALE) + ");\n";
}

// Coordinates are read exactly, images at p / size with the texture's filtering. A point is
// valid from 0 to size - 0.5 in each coordinate.
const char *const POINT_HELPERS = R"(vec4 pointsOfRow(int row) {
  return texelFetch(INPUT_FEATURE_COORDS, ivec2(0, row), 0);
}
bool inValidRange(vec2 p, vec2 size) {
  return all(greaterThanEqual(p, vec2(0.0))) && all(lessThanEqual(p, size - vec2(0.5)));
}
)";

// One output texel per point and window row: the output x, shifted by WINDOW_W, is the row's
// offset from the point, and the loop adds up the columns. The sum over the rows is left to the
// inverse step. A template or target outside the level yields the marker, which travels through
// the inverse and ends the tracking of that point.
const char *const HESSIAN_SUM_BODY = R"(#define INPUT_FEATURE_COORDS u_texture1
#define INPUT_TEMPLATE_GRADIENT u_texture2
%HELPERS%
void main() {
  ivec2 coord = ivec2(v_texCoord * vec2(u_outSize));
  vec4 points = pointsOfRow(coord.y);
  vec2 size = vec2(textureSize(INPUT_TEMPLATE_GRADIENT, 0));
  if (points.x <= PIX_COORD_NA || !inValidRange(points.xy, size) ||
      !inValidRange(points.zw, size)) {
    outValue = vec4(PIX_COORD_NA);
    return;
  }
  float wy = float(coord.x - WINDOW_W);
  vec3 sum = vec3(0.0);
  for (int wx = -WINDOW_W; wx <= WINDOW_W; ++wx) {
    vec2 p = points.xy + vec2(float(wx), wy);
    vec2 dT = vec2(texture(INPUT_TEMPLATE_GRADIENT, p / size).xy) * GRADIENT_SCALE;
    sum += vec3(dT.x * dT.x, dT.x * dT.y, dT.y * dT.y);
  }
  outValue = vec4(sum, 0.0);
}
)";

// Adds up a point's partial sums and inverts the symmetric tensor (xx, xy, yy). The marker is
// written first, so each early return leaves the point lost. For h = (2, 1, 2) the determinant is
// 3 and the trace 4, so the smaller eigenvalue is 0.5 * (4 - sqrt(16 - 12)) = 1 and the result is
// (2, -1, -1, 2) / 3. The max with 0 keeps rounding from putting a negative number under the root.
const char *const HESSIAN_INVERSE_BODY = R"(#define INPUT_HESSIAN_SUM u_texture
void main() {
  ivec2 coord = ivec2(v_texCoord * vec2(u_outSize));
  outValue = vec4(PIX_COORD_NA);
  vec3 h = vec3(0.0);
  for (int c = 0; c < 2 * WINDOW_W + 1; ++c) {
    vec4 partial = texelFetch(INPUT_HESSIAN_SUM, ivec2(c, coord.y), 0);
    if (partial.x <= PIX_COORD_NA) return;
    h += partial.xyz;
  }
  float det = h.x * h.z - h.y * h.y;
  float trace = h.x + h.z;
  float minEigenvalue = 0.5 * (trace - sqrt(max(trace * trace - 4.0 * det, 0.0)));
  if (minEigenvalue < MIN_EIG_THR || det < MIN_DET) return;
  outValue = vec4(h.z, -h.y, -h.y, h.x) / det;
}
)";

// Only the target is range-checked here: the template does not move within a level, and the
// Hessian step has already checked it, with its marker reaching the update through the inverse.
// The window offsets must stay the same as in the Hessian step, so that tensor and residual
// describe the same texels.
const char *const RESIDUAL_SUM_BODY = R"(#define INPUT_FEATURE_COORDS u_texture1
#define INPUT_TEMPLATE_GRAY u_texture2
#define INPUT_TEMPLATE_GRADIENT u_texture3
#define INPUT_TARGET_GRAY u_texture4
%HELPERS%
void main() {
  ivec2 coord = ivec2(v_texCoord * vec2(u_outSize));
  vec4 points = pointsOfRow(coord.y);
  vec2 size = vec2(textureSize(INPUT_TARGET_GRAY, 0));
  if (points.x <= PIX_COORD_NA || !inValidRange(points.zw, size)) {
    outValue = vec2(PIX_COORD_NA);
    return;
  }
  float wy = float(coord.x - WINDOW_W);
  vec2 sum = vec2(0.0);
  for (int wx = -WINDOW_W; wx <= WINDOW_W; ++wx) {
    vec2 offset = vec2(float(wx), wy);
    vec2 t = (points.xy + offset) / size;
    float T = texture(INPUT_TEMPLATE_GRAY, t).x;
    vec2 dT = vec2(texture(INPUT_TEMPLATE_GRADIENT, t).xy) * GRADIENT_SCALE;
    float I = texture(INPUT_TARGET_GRAY, (points.zw + offset) / size).x;
    sum += dT * (I - T);
  }
  outValue = sum;
}
)";

// Subtracts the solved step from the target, while the template passes through unchanged apart
// from the multiplier. mat2 takes the four values column by column, which equals row by row
// because the inverse is symmetric. A lost point gets the marker itself, not multiplied, so the
// comparisons with PIX_COORD_NA still hold in later steps.
const char *const UPDATE_BODY = R"(#define INPUT_FEATURE_COORDS u_texture1
#define INPUT_RHS_SUM u_texture2
#define INPUT_INV_HESSIAN u_texture3
%HELPERS%
void main() {
  ivec2 coord = ivec2(v_texCoord * vec2(u_outSize));
  vec4 points = pointsOfRow(coord.y);
  vec4 inverseHessian = texelFetch(INPUT_INV_HESSIAN, ivec2(0, coord.y), 0);
  outValue = vec4(PIX_COORD_NA);
  if (inverseHessian.x <= PIX_COORD_NA || points.z <= PIX_COORD_NA || points.x <= PIX_COORD_NA)
    return;
  vec2 residual = vec2(0.0);
  for (int c = 0; c < 2 * WINDOW_W + 1; ++c) {
    vec2 partial = texelFetch(INPUT_RHS_SUM, ivec2(c, coord.y), 0).xy;
    if (partial.x <= PIX_COORD_NA) return;
    residual += partial;
  }
  vec2 target = points.zw - mat2(inverseHessian.xy, inverseHessian.zw) * residual;
  outValue = vec4(points.xy, target) * OUTPUT_MULTIPLIER;
}
)";

// Targets outside what the codes can carry (negative, or 65535 / 20 pixels and more at this
// scale) are reported lost rather than wrapped.
const char *const ENCODE_BODY = R"(vec2 encodeUint16(uint val) {
  return vec2(float(val & 255u), float(val >> 8u)) / 255.0;
}
void main() {
  ivec2 coord = ivec2(v_texCoord * vec2(u_outSize));
  vec4 points = texelFetch(u_texture, ivec2(0, coord.y), 0);
  vec2 scaled = FIX_SCALE * points.zw / 2.0;
  uvec2 codes = uvec2(OUT_NA);
  bool lost = points.x <= float(PIX_COORD_NA) || points.z <= float(PIX_COORD_NA);
  if (!lost && all(greaterThanEqual(scaled, vec2(0.0))) && all(lessThan(scaled, vec2(OUT_NA))))
    codes = uvec2(scaled);
  outValue = vec4(encodeUint16(codes.x), encodeUint16(codes.y));
}
)";

// The marker line stands after the defines in each body because pointsOfRow uses
// INPUT_FEATURE_COORDS. For a body without the marker, find returns npos and replace throws
// std::out_of_range.
std::string withHelpers(std::string body) {
  const std::string marker = "%HELPERS%\n";
  body.replace(body.find(marker), marker.size(), POINT_HELPERS);
  return body;
}

// The two update steps differ only in this factor: 1 stays at the scale of the level, 2 moves the
// coordinates to the next finer one.
std::string updateShader(const TrackerParameters &parameters, int multiplier) {
  return commonHeader(parameters) + "const float OUTPUT_MULTIPLIER = float(" +
         formatShort(multiplier) + ");\n" + withHelpers(UPDATE_BODY);
}

// The place in `inputs` decides which texture a shader sees, so the images must follow the order
// of its defines, starting at u_texture1. Callers spell out N because it cannot be deduced from a
// braced list.
template <std::size_t N>
accelerated::Future call(const ops::Function &function,
                         std::array<accelerated::Image *, N> inputs, accelerated::Image &output) {
  return function(inputs.data(), int(N), output);
}

// A value equal to the minimum passes.
void requireAtLeast(const char *key, int value, int minimum) {
  if (value < minimum)
    throw std::invalid_argument("invalid value for " + std::string(key) + ": " +
                                std::to_string(value) + " (the GPU optical flow needs at least " +
                                std::to_string(minimum) + ")");
}

// The images and buffers are members shared by all passes, so an object can serve one compute at a
// time.
class GpuOpticalFlow : public OpticalFlow {
 public:
  GpuOpticalFlow(accelerated::Processor &processor, accelerated::Image::Factory &imageFactory,
                 ops::StandardFactory &operationsFactory, const TrackerParameters &parameters)
      : processor(processor), parameters(parameters) {
    // Checked before the values are used as image sizes. At least one iteration is required
    // because the last one of a level also moves the coordinates to the next; without it they
    // would stay at the top level's scale.
    requireAtLeast("pyrLKWindowSize", parameters.pyrLKWindowSize, 1);
    requireAtLeast("pyrLKMaxLevel", parameters.pyrLKMaxLevel, 0);
    requireAtLeast("pyrLKMaxIter", parameters.pyrLKMaxIter, 1);
    requireAtLeast("maxTracks", parameters.maxTracks, 1);
    const int rows = parameters.maxTracks;
    const int window = parameters.pyrLKWindowSize;
    for (auto &coordinates : coordinateImages)
      coordinates = imageFactory.create<float, 4>(1, rows);
    // The two sum images are as wide as the window, one texel per window row; images with a single
    // result per point are one texel wide.
    hessianSums = imageFactory.create<float, 4>(window, rows);
    inverseHessians = imageFactory.create<float, 4>(1, rows);
    residualSums = imageFactory.create<float, 2>(window, rows);
    encodedResult = imageFactory.create<Byte, 4>(1, rows);
    coordinateUpload.reserve(4 * std::size_t(rows));
    resultReadback.reserve(4 * std::size_t(rows));

    const accelerated::ImageTypeSpec level = imageFactory.getSpec<Byte, 1>();
    const accelerated::ImageTypeSpec gradient = imageFactory.getSpec<std::int16_t, 2>();
    const accelerated::ImageTypeSpec float4 = imageFactory.getSpec<float, 4>();
    const accelerated::ImageTypeSpec float2 = imageFactory.getSpec<float, 2>();
    // Input types are listed in the order of the shader's textures, and the output type is that of
    // the image the step writes in track.
    const auto shader = [&](GpuFlowStep step, std::vector<accelerated::ImageTypeSpec> inputs,
                            const accelerated::ImageTypeSpec &output) {
      return createGpuShaderOperation(operationsFactory, gpuFlowShader(step, parameters), inputs,
                                      output);
    };
    hessianSumOp = shader(GpuFlowStep::HESSIAN_SUM, {float4, gradient}, float4);
    hessianInverseOp = shader(GpuFlowStep::HESSIAN_INVERSE, {float4}, float4);
    residualSumOp = shader(GpuFlowStep::RESIDUAL_SUM, {float4, level, gradient, level}, float2);
    updateOp = shader(GpuFlowStep::UPDATE, {float4, float2, float4}, float4);
    updateToFinerLevelOp = shader(GpuFlowStep::UPDATE_TO_FINER_LEVEL, {float4, float2, float4},
                                  float4);
    encodeOp = shader(GpuFlowStep::ENCODE, {float4}, imageFactory.getSpec<Byte, 4>());
  }

  void compute(const ImagePyramid &previous, const ImagePyramid &current,
               const std::vector<cv::Point2f> &from, std::vector<cv::Point2f> &to,
               std::vector<Feature::Status> &status, bool useInitialFlow, int maxIterations) final {
    const std::size_t n = from.size();
    // The guesses are read from `to`, which is also the output, so with an initial flow it must
    // already hold one position per point.
    if (useInitialFlow && to.size() != n)
      throw std::invalid_argument("optical flow: " + std::to_string(to.size()) +
                                  " initial positions for " + std::to_string(n) + " points");
    to.resize(n);
    // Failure is the default. Decoding only ever sets OK, so a lost point needs no further write.
    status.assign(n, Feature::Status::FLOW_FAILED);
    const int iterations = maxIterations >= 1 ? maxIterations : parameters.pyrLKMaxIter;
    // One pass handles as many points as the images have rows.
    const std::size_t rows = std::size_t(parameters.maxTracks);
    // With 200 rows and 450 points the passes take 200, 200 and 50 points. Each pass is decoded
    // before the next one starts, since both use the same images and buffers.
    for (std::size_t first = 0; first < n; first += rows) {
      const std::size_t count = std::min(rows, n - first);
      track(previous, current, from.data() + first, useInitialFlow ? to.data() + first : nullptr,
            count, iterations);
      decode(count, to.data() + first, status.data() + first);
    }
  }

 private:
  // The result is in resultReadback only once `readback` has finished, so a call to decode must
  // follow before track runs again. `guesses` may be null, which starts each target at its
  // template position.
  void track(const ImagePyramid &previous, const ImagePyramid &current,
             const cv::Point2f *points, const cv::Point2f *guesses, std::size_t count,
             int iterations) {
    const int rows = int(count);
    std::array<std::unique_ptr<accelerated::Image>, 2> coordinates;
    for (std::size_t i = 0; i < coordinates.size(); ++i)
      coordinates[i] = coordinateImages[i]->createRegionReference(0, 0, 1, rows);
    // References to the first rows keep a pass of 50 points from running the shaders over all
    // maxTracks rows.
    const auto rowsOf = [rows](accelerated::Image &image) {
      return image.createRegionReference(0, 0, image.width, rows);
    };
    const auto sums = rowsOf(*hessianSums);
    const auto inverse = rowsOf(*inverseHessians);
    const auto residuals = rowsOf(*residualSums);
    const auto encoded = rowsOf(*encodedResult);

    encodeFlowStart(points, guesses, count, parameters.pyrLKMaxLevel, coordinateUpload);
    coordinates[0]->write(coordinateUpload);
    std::size_t latest = 0;
    for (int level = parameters.pyrLKMaxLevel; level >= 0; --level) {
      accelerated::Image &templateLevel = previous.getLevel(level);
      accelerated::Image &templateGradient = previous.getGradient(level);
      accelerated::Image &targetLevel = current.getLevel(level);
      // The tensor depends on the template position, which is fixed within a level, so it is
      // computed once ahead of the iterations.
      call<2>(hessianSumOp, {coordinates[latest].get(), &templateGradient}, *sums);
      ops::callUnary(hessianInverseOp, *sums, *inverse);
      for (int i = 0; i < iterations; ++i) {
        call<4>(residualSumOp,
                {coordinates[latest].get(), &templateLevel, &templateGradient, &targetLevel},
                *residuals);
        // Level 0 is no exception: its last update doubles the coordinates as well, and the encode
        // shader halves them again. A final target of 100.5 leaves the loop as 201 and is encoded
        // as 20 * 201 / 2 = 2010.
        const ops::Function &update = i + 1 == iterations ? updateToFinerLevelOp : updateOp;
        call<3>(update, {coordinates[latest].get(), residuals.get(), inverse.get()},
                *coordinates[1 - latest]);
        // The update reads one coordinate image and writes the other, so the roles swap after each
        // iteration and `latest` names the newest coordinates.
        latest = 1 - latest;
      }
    }
    ops::callUnary(encodeOp, *coordinates[latest], *encoded);
    // Sized before the transfer starts, because readRaw receives a bare pointer. The vector must
    // not be resized again until `readback` has been waited for.
    resultReadback.resize(4 * count);
    readback = encoded->readRaw(resultReadback.data());
  }

  void decode(std::size_t count, cv::Point2f *to, Feature::Status *status) {
    // The job captures raw pointers into the caller's vectors. The outer wait holds the caller
    // until the job is done, which keeps them valid.
    processor
        .enqueue([this, count, to, status] {
          readback.wait();
          decodeFlowResult(resultReadback, count, to, status);
        })
        .wait();
  }

  accelerated::Processor &processor;
  const TrackerParameters &parameters;
  ops::Function hessianSumOp;
  ops::Function hessianInverseOp;
  ops::Function residualSumOp;
  ops::Function updateOp;
  ops::Function updateToFinerLevelOp;
  ops::Function encodeOp;
  // Both buffers are reserved for a full pass of maxTracks points with four values each, and
  // reused from pass to pass.
  std::vector<float> coordinateUpload;
  std::vector<std::uint8_t> resultReadback;
  accelerated::Future readback;
  // One row per point; the two coordinate images take turns as input and output.
  std::array<std::shared_ptr<accelerated::Image>, 2> coordinateImages;
  std::shared_ptr<accelerated::Image> hessianSums;
  std::shared_ptr<accelerated::Image> inverseHessians;
  std::shared_ptr<accelerated::Image> residualSums;
  std::shared_ptr<accelerated::Image> encodedResult;
};

}  // namespace

std::string gpuFlowShader(GpuFlowStep step, const TrackerParameters &parameters) {
  switch (step) {
    case GpuFlowStep::HESSIAN_SUM:
      return commonHeader(parameters) + withHelpers(HESSIAN_SUM_BODY);
    case GpuFlowStep::HESSIAN_INVERSE:
      return commonHeader(parameters) + "const float MIN_DET = 2e-7;\n" +
             "const float MIN_EIG_THR = float(" +
             formatShort(parameters.pyrLKMinEigThreshold * MIN_EIGENVALUE_SCALE) + ");\n" +
             HESSIAN_INVERSE_BODY;
    case GpuFlowStep::RESIDUAL_SUM:
      return commonHeader(parameters) + withHelpers(RESIDUAL_SUM_BODY);
    case GpuFlowStep::UPDATE:
      return updateShader(parameters, 1);
    case GpuFlowStep::UPDATE_TO_FINER_LEVEL:
      return updateShader(parameters, 2);
    case GpuFlowStep::ENCODE:
      // The encoder does without the common header, as it uses no window. FIX_SCALE is wrapped in
      // float() because GLSL ES does not convert an int in a product with a vec2.
      return "#define PIX_COORD_NA " + std::to_string(int(PIX_COORD_NA)) + "\n" +
             "#define FIX_SCALE float(" + std::to_string(FIX_SCALE) + ")\n" +
             "#define OUT_NA " + std::to_string(OUT_NA) + "\n" + ENCODE_BODY;
  }
  // Reached only by a value that is none of the enumerators, such as one cast from an integer.
  throw std::invalid_argument("unknown optical flow step " + std::to_string(int(step)));
}

void encodeFlowStart(const cv::Point2f *points, const cv::Point2f *guesses, std::size_t count,
                     int maxLevel, std::vector<float> &upload) {
  // For maxLevel 3 the scale is 0.125, so a point at (80, 40) is uploaded as (10, 5). Three
  // doublings on the way down bring it back to (80, 40) at level 0.
  const float scale = std::ldexp(1.0f, -maxLevel);
  upload.resize(4 * count);
  for (std::size_t i = 0; i < count; ++i) {
    const cv::Point2f &target = guesses ? guesses[i] : points[i];
    upload[4 * i] = points[i].x * scale;
    upload[4 * i + 1] = points[i].y * scale;
    upload[4 * i + 2] = target.x * scale;
    upload[4 * i + 3] = target.y * scale;
  }
}

void decodeFlowResult(const std::vector<std::uint8_t> &bytes, std::size_t count, cv::Point2f *to,
                      Feature::Status *status) {
  // Bytes 218 and 7 give 218 + 7 * 256 = 2010, which is 100.5 pixels. at() throws
  // std::out_of_range when the buffer holds fewer than four bytes per point.
  const auto code = [&bytes](std::size_t index) {
    return int(bytes.at(index)) | int(bytes.at(index + 1)) << 8;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const int x = code(4 * i);
    const int y = code(4 * i + 2);
    if (x == OUT_NA || y == OUT_NA) continue;
    to[i] = cv::Point2f(float(x) / FIX_SCALE, float(y) / FIX_SCALE);
    status[i] = Feature::Status::OK;
  }
}

std::unique_ptr<OpticalFlow> createGpuOpticalFlow(accelerated::Processor &processor,
                                                  accelerated::Image::Factory &imageFactory,
                                                  ops::StandardFactory &operationsFactory,
                                                  const TrackerParameters &parameters) {
  // The factories are used during construction only, while the processor and the settings are kept
  // by reference and must outlive the returned object.
  return std::make_unique<GpuOpticalFlow>(processor, imageFactory, operationsFactory, parameters);
}

}  // namespace tracker
