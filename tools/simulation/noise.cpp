#include "tools/simulation/noise.hpp"

#include <cmath>

namespace simulation {
namespace {

// The finaliser of splitmix64: a bijection of 64-bit words with good avalanche.
std::uint64_t mix(std::uint64_t z) {
  z += 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Uniform in (0, 1), never 0, from the top 53 bits.
double unitInterval(std::uint64_t bits) {
  return (double(bits >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

}  // namespace

NoiseSource::NoiseSource(std::uint64_t seed) : seed(mix(seed)) {}

std::uint64_t NoiseSource::key(std::uint64_t stream, std::uint64_t index,
                               std::uint64_t component) const {
  return mix(mix(mix(seed ^ stream) ^ index) ^ component);
}

double NoiseSource::uniform(std::uint64_t stream, std::uint64_t index,
                            std::uint64_t component) const {
  return unitInterval(key(stream, index, component));
}

double NoiseSource::gaussian(std::uint64_t stream, std::uint64_t index,
                             std::uint64_t component) const {
  const std::uint64_t word = key(stream, index, component);
  // Box-Muller from two independent words of the key.
  const double u1 = unitInterval(mix(word));
  const double u2 = unitInterval(mix(word ^ 0x5851f42d4c957f2dull));
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
}

}  // namespace simulation
