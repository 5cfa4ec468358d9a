#ifndef QUILVANE_TOOLS_SIMULATION_TEXTURE_HPP
#define QUILVANE_TOOLS_SIMULATION_TEXTURE_HPP

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace simulation {

class NoiseSource;

// A grey texture that tiles the plane (look-ups wrap around), with a pyramid of coarser levels
// (mipmaps: each texel the mean of four below it) so that distant surfaces are drawn without
// aliasing. Texel centres lie at integer coordinates.
class Texture {
 public:
  // `image`: one channel of 32-bit floats (grey values 0 to 255), kept without a copy. Coarser
  // levels halve it while both sides stay even, at most five times.
  explicit Texture(cv::Mat image);

  // Multi-octave value noise: random values on grids of 1 to 32 texels, smoothly interpolated
  // and summed, with mean 128 and a standard deviation of 48 (clipped to 8..247). Blobs of
  // every size leave corners to track at every viewing distance. Both sides must be positive
  // multiples of 32 so that every octave tiles; `index` selects an independent texture.
  static Texture valueNoise(int width, int height, const NoiseSource &noise, std::uint64_t index);

  // The grey value at (u, v), filtered for a pixel that covers sqrt(squaredFootprint) texels:
  // bilinear at full resolution up to one texel per pixel, trilinear in the pyramid beyond.
  // Non-finite or huge coordinates give 0.
  double sample(double u, double v, double squaredFootprint) const;

  // The full-resolution level.
  const cv::Mat &image() const { return levels.front(); }

 private:
  std::vector<cv::Mat> levels;
};

}  // namespace simulation

#endif
