/*
 * Adapts between callables with a fixed number of inputs and the general Function form, which
 * takes a pointer array and a count. Each convert result asserts the count per call, before the
 * wrapped callable runs.
 */
#include "function.hpp"

namespace accelerated {
namespace operations {

Function convert(const Nullary &f) {
  return [f](Image **inputs, int nInputs, Image &output) {
    (void)inputs;
    ACCELERATED_ASSERT(nInputs == 0);
    return f(output);
  };
}

Function convert(const Unary &f) {
  return [f](Image **inputs, int nInputs, Image &output) {
    ACCELERATED_ASSERT(nInputs == 1);
    return f(*inputs[0], output);
  };
}

Function convert(const Binary &f) {
  return [f](Image **inputs, int nInputs, Image &output) {
    ACCELERATED_ASSERT(nInputs == 2);
    return f(*inputs[0], *inputs[1], output);
  };
}

Future callNullary(const Function &f, Image &output) {
  Image *inputs[1] = {nullptr};
  return f(inputs, 0, output);
}

Future callUnary(const Function &f, Image &input, Image &output) {
  // The array ends with this call, so f must copy the pointers it needs later, as sync::wrapBody
  // does.
  Image *inputs[1] = {&input};
  return f(inputs, 1, output);
}

Future callBinary(const Function &f, Image &input1, Image &input2, Image &output) {
  Image *inputs[2] = {&input1, &input2};
  return f(inputs, 2, output);
}

}  // namespace operations
}  // namespace accelerated
