#ifndef QUILVANE_TOOLS_SIMULATION_NOISE_HPP
#define QUILVANE_TOOLS_SIMULATION_NOISE_HPP

#include <cstdint>

namespace simulation {

// The noise streams of the generators, kept apart so that one seed can serve them all.
enum NoiseStream : std::uint64_t {
  GYROSCOPE_NOISE = 1,
  ACCELEROMETER_NOISE = 2,
  PIXEL_NOISE = 3,
  TEXTURE_NOISE = 4,
  LANDMARK_PLACEMENT = 5,
};

// Reproducible standard normal numbers addressed by a key instead of drawn in sequence: the
// value for (stream, index, component) depends only on the seed and the key, so samples can be
// generated in any order, in parts, or from several threads, and always come out the same.
class NoiseSource {
 public:
  explicit NoiseSource(std::uint64_t seed);

  double gaussian(std::uint64_t stream, std::uint64_t index, std::uint64_t component) const;
  // Uniform in (0, 1).
  double uniform(std::uint64_t stream, std::uint64_t index, std::uint64_t component) const;

 private:
  std::uint64_t key(std::uint64_t stream, std::uint64_t index, std::uint64_t component) const;

  std::uint64_t seed;
};

}  // namespace simulation

#endif
