/*
 * Turns an operation's Spec into a Function through the factory the Spec points to. Each build
 * passes its Spec to the create overload matching the Spec's type. For pixelwiseAffine and copy,
 * the base factory rewrites the request as a more general operation and calls create again on
 * itself, so virtual dispatch reaches the back end's implementation.
 */
#include "standard_ops.hpp"

namespace accelerated {
namespace operations {

Function fill::Spec::build(const ImageTypeSpec &outSpec) {
  ACCELERATED_ASSERT(factory != nullptr);
  return factory->create(*this, outSpec);
}

// The same build for every operation with an input: check the factory, then hand the
// Spec to the factory's overload for it.
#define ACCELERATED_DEFINE_BUILD(OPERATION)                                                    \
  Function OPERATION::Spec::build(const ImageTypeSpec &inSpec, const ImageTypeSpec &outSpec) { \
    ACCELERATED_ASSERT(factory != nullptr);                                                    \
    return factory->create(*this, inSpec, outSpec);                                            \
  }
ACCELERATED_DEFINE_BUILD(copy)
ACCELERATED_DEFINE_BUILD(rescale)
ACCELERATED_DEFINE_BUILD(swizzle)
ACCELERATED_DEFINE_BUILD(fixedConvolution2D)
ACCELERATED_DEFINE_BUILD(channelwiseAffine)
ACCELERATED_DEFINE_BUILD(pixelwiseAffine)
ACCELERATED_DEFINE_BUILD(pixelwiseAffineCombination)
#undef ACCELERATED_DEFINE_BUILD

swizzle::Spec::Spec(const std::string &channels) {
  // Both lists grow in step, so index i in each describes output channel i: "bgr1" gives
  // channelList {2, 1, 0, -1} and constants {0, 0, 0, 1}.
  for (char c : channels) {
    int channel;
    switch (c) {
      case 'r':
      case 'x':
        channel = 0;
        break;
      case 'g':
      case 'y':
        channel = 1;
        break;
      case 'b':
      case 'z':
        channel = 2;
        break;
      case 'a':
      case 'w':
        channel = 3;
        break;
      case '0':
      case '1':
        channelList.push_back(-1);
        constants.push_back(c - '0');
        // Continues the for loop, bypassing the shared pushes below, which would add a second
        // entry for this character.
        continue;
      default:
        continue;
    }
    channelList.push_back(channel);
    constants.push_back(0);
  }
}

StandardFactory::~StandardFactory() = default;

Function StandardFactory::create(const pixelwiseAffine::Spec &spec, const ImageTypeSpec &inSpec,
                                 const ImageTypeSpec &outSpec) {
  pixelwiseAffineCombination::Spec combination;
  combination.factory = spec.factory;
  // The extra braces wrap the matrix as the only element, for the single input.
  combination.linear = {spec.linear};
  combination.bias = spec.bias;
  return create(combination, inSpec, outSpec);
}

Function StandardFactory::create(const copy::Spec &spec, const ImageTypeSpec &inSpec,
                                 const ImageTypeSpec &outSpec) {
  (void)spec;
  ACCELERATED_ASSERT(inSpec.channels == outSpec.channels);
  const std::string identity = std::string("rgba").substr(0, std::size_t(outSpec.channels));
  // This temporary Spec has a null factory, so create is called directly; build asserts a non-null
  // one.
  return create(swizzle::Spec(identity), inSpec, outSpec);
}

}  // namespace operations
}  // namespace accelerated
