#ifndef ACCELERATED_CPU_OPERATIONS_HPP
#define ACCELERATED_CPU_OPERATIONS_HPP

#include <functional>
#include <memory>

#include "../queue.hpp"
#include "../standard_ops.hpp"
#include "image.hpp"

namespace accelerated {
namespace cpu {
namespace operations {

// Synchronous bodies on host-memory images.
using Nullary = std::function<void(Image &output)>;
using Unary = std::function<void(Image &input, Image &output)>;
using NAry = std::function<void(Image **inputs, int nInputs, Image &output)>;

// Standard operations on host memory; each call of a built operation runs as one task on
// the processor given to createFactory, which must outlive the factory and its operations.
class Factory : public accelerated::operations::StandardFactory {
 public:
  virtual accelerated::operations::Function wrapNAry(const NAry &body) = 0;
};

std::unique_ptr<Factory> createFactory(Processor &processor);

}  // namespace operations
}  // namespace cpu
}  // namespace accelerated

#endif
