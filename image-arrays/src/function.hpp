#ifndef ACCELERATED_FUNCTION_HPP
#define ACCELERATED_FUNCTION_HPP

#include <array>
#include <functional>
#include <vector>

#include "image.hpp"
#include "queue.hpp"

namespace accelerated {
namespace operations {

// The one callable form of every image operation: it starts the work on the inputs and
// the output and returns a future that resolves once the output is written. The caller
// keeps the images alive, and the output untouched, until then.
using Function = std::function<Future(Image **inputs, int nInputs, Image &output)>;
using Nullary = std::function<Future(Image &output)>;
using Unary = std::function<Future(Image &input, Image &output)>;
using Binary = std::function<Future(Image &input1, Image &input2, Image &output)>;

Function convert(const Nullary &f);
Function convert(const Unary &f);
Function convert(const Binary &f);

Future callNullary(const Function &f, Image &output);
Future callUnary(const Function &f, Image &input, Image &output);
Future callBinary(const Function &f, Image &input1, Image &input2, Image &output);

// Synchronous bodies run as one task per call on a processor.
namespace sync {

template <class ImageType>
using NAry = std::function<void(ImageType **inputs, int nInputs, ImageType &output)>;
template <class ImageType>
using Nullary = std::function<void(ImageType &output)>;
template <class ImageType>
using Unary = std::function<void(ImageType &input, ImageType &output)>;

// The input count is checked when the body runs, not when the operation is called.
template <class ImageType>
NAry<ImageType> convert(const Nullary<ImageType> &f) {
  return [f](ImageType **inputs, int nInputs, ImageType &output) {
    (void)inputs;
    ACCELERATED_ASSERT(nInputs == 0);
    f(output);
  };
}

template <class ImageType>
NAry<ImageType> convert(const Unary<ImageType> &f) {
  return [f](ImageType **inputs, int nInputs, ImageType &output) {
    ACCELERATED_ASSERT(nInputs == 1);
    f(*inputs[0], output);
  };
}

// Fixed-count form: the input pointers travel with the task in an array.
template <class ImageType, std::size_t N>
Future wrapNAryBody(const NAry<ImageType> &body, std::array<ImageType *, N> inputs,
                    ImageType &output, Processor &processor) {
  ImageType *outputPtr = &output;
  return processor.enqueue(
      [body, inputs, outputPtr]() mutable { body(inputs.data(), int(N), *outputPtr); });
}

template <class ImageType>
Future wrapBody(const NAry<ImageType> &body, Image **inputs, int nInputs, Image &output,
                Processor &processor) {
  if (nInputs >= 0 && nInputs <= 2) {
    std::array<ImageType *, 2> cast{};
    for (int i = 0; i < nInputs; ++i) cast[i] = &ImageType::castFrom(*inputs[i]);
    ImageType &out = ImageType::castFrom(output);
    if (nInputs == 0) return wrapNAryBody<ImageType, 0>(body, {}, out, processor);
    if (nInputs == 1) return wrapNAryBody<ImageType, 1>(body, {{cast[0]}}, out, processor);
    return wrapNAryBody<ImageType, 2>(body, {{cast[0], cast[1]}}, out, processor);
  }
  std::vector<ImageType *> cast;
  cast.reserve(nInputs);  // a negative count throws std::length_error
  for (int i = 0; i < nInputs; ++i) cast.push_back(&ImageType::castFrom(*inputs[i]));
  ImageType *out = &ImageType::castFrom(output);
  return processor.enqueue(
      [body, cast, out]() mutable { body(cast.data(), int(cast.size()), *out); });
}

template <class ImageType>
Function wrap(const NAry<ImageType> &body, Processor &processor) {
  Processor *processorPtr = &processor;
  return [body, processorPtr](Image **inputs, int nInputs, Image &output) {
    return wrapBody<ImageType>(body, inputs, nInputs, output, *processorPtr);
  };
}

}  // namespace sync
}  // namespace operations
}  // namespace accelerated

#endif
