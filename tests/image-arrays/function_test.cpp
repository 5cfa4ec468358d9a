/*
 * Checks how operation functions carry their images to the callable behind them. The first tests
 * convert plain callables of fixed arity into the general form and call them through the call
 * helpers, looking at argument order, the returned future, empty callables and mismatched input
 * counts. The later ones take functions from the CPU factory, which run on a processor: a queue
 * where the test must see the moment of execution, an instant one otherwise. They share a fixture
 * with one image factory and three small images, a and b for input and out for output.
 */
#include <vector>

#include <gtest/gtest.h>

#include "assertion_matcher.hpp"
#include "image-arrays/cpu/image.hpp"
#include "image-arrays/cpu/operations.hpp"
#include "image-arrays/function.hpp"

namespace {

using accelerated::Future;
using accelerated::Image;
using accelerated::ImageTypeSpec;
using accelerated::Processor;
using DataType = ImageTypeSpec::DataType;
namespace cpu = accelerated::cpu;
namespace ops = accelerated::operations;

class OperationFunction : public ::testing::Test {
 protected:
  std::unique_ptr<Image> makeImage() { return factory->create(2, 2, 1, DataType::UINT8); }

  // Members are initialised in declaration order, so the factory has to stay above the images:
  // makeImage() calls through it.
  std::unique_ptr<Image::Factory> factory = cpu::Image::createFactory();
  std::unique_ptr<Image> a = makeImage(), b = makeImage(), out = makeImage();
};

using OperationFunctionDeathTest = OperationFunction;

TEST_F(OperationFunction, InputsReachTheCallableInOrder) {
  std::vector<Image *> seen;
  ops::Binary binary = [&seen](Image &first, Image &second, Image &output) {
    // Addresses are recorded rather than pixels, so the comparison shows both the order and that
    // the very same objects arrive, not copies.
    seen = {&first, &second, &output};
    return Future::instantlyResolved();
  };
  ops::callBinary(ops::convert(binary), *a, *b, *out).wait();
  EXPECT_EQ(seen, (std::vector<Image *>{a.get(), b.get(), out.get()}));

  ops::Unary unary = [&seen](Image &input, Image &output) {
    seen = {&input, &output};
    return Future::instantlyResolved();
  };
  ops::callUnary(ops::convert(unary), *b, *out).wait();
  EXPECT_EQ(seen, (std::vector<Image *>{b.get(), out.get()}));

  ops::Nullary nullary = [&seen](Image &output) {
    seen = {&output};
    return Future::instantlyResolved();
  };
  ops::callNullary(ops::convert(nullary), *out).wait();
  EXPECT_EQ(seen, (std::vector<Image *>{out.get()}));
}

TEST_F(OperationFunction, ReturnsTheOperationsOwnFuture) {
  auto promise = accelerated::Promise::create();
  const Future pending = promise->getFuture();
  ops::Unary unary = [pending](Image &, Image &) { return pending; };
  const Future result = ops::callUnary(ops::convert(unary), *a, *out);
  // The promise is never resolved, so the test compares the shared states and must not wait on the
  // result, which would block.
  EXPECT_EQ(result.state, pending.state);
}

TEST_F(OperationFunction, EmptyCallablesThrow) {
  EXPECT_THROW(ops::callUnary(ops::Function(), *a, *out), std::bad_function_call);
  // Converting an empty callable still gives a non-empty Function. The failure only shows when it
  // is called, so testing the converted value for emptiness doesn't reveal it.
  const ops::Function fromEmpty = ops::convert(ops::Unary());
  EXPECT_TRUE(bool(fromEmpty));
  EXPECT_THROW(ops::callUnary(fromEmpty, *a, *out), std::bad_function_call);
}

TEST_F(OperationFunctionDeathTest, InputCountMustMatchTheArity) {
  ops::Unary unary = [](Image &, Image &) { return Future::instantlyResolved(); };
  // The asserted number is the arity of the converted callable, not the count passed in: a Unary
  // expects 1 and gets 0 here.
  EXPECT_ASSERTION(ops::callNullary(ops::convert(unary), *out), "nInputs == 1");
  ops::Binary binary = [](Image &, Image &, Image &) { return Future::instantlyResolved(); };
  EXPECT_ASSERTION(ops::callUnary(ops::convert(binary), *a, *out), "nInputs == 2");
  ops::Nullary nullary = [](Image &) { return Future::instantlyResolved(); };
  EXPECT_ASSERTION(ops::callUnary(ops::convert(nullary), *a, *out), "nInputs == 0");
  // The count is checked before the callable is invoked, so even an empty Unary ends in the
  // assertion and not in bad_function_call.
  EXPECT_ASSERTION(ops::callNullary(ops::convert(ops::Unary()), *out), "nInputs == 1");
}

// Bodies wrapped over a processor: one task per call.
TEST_F(OperationFunction, WrappedBodiesRunAsTasksWithTheirInputs) {
  auto queue = Processor::createQueue();
  auto operations = cpu::operations::createFactory(*queue);
  std::vector<cpu::Image *> seen;
  // No call can pass -1 inputs, so this value shows that the body has not run yet.
  int count = -1;
  const ops::Function counting =
      operations->wrapNAry([&](cpu::Image **inputs, int nInputs, cpu::Image &output) {
        count = nInputs;
        seen.assign(inputs, inputs + nInputs);
        seen.push_back(&output);
      });
  auto c = makeImage();
  Image *three[] = {a.get(), b.get(), c.get()};
  Future future = counting(three, 3, *out);
  EXPECT_EQ(count, -1);  // nothing runs until the owner pumps the queue
  // Pumping has to come before wait(): this thread is the one that runs the task, so waiting first
  // would block forever.
  queue->processAll();
  future.wait();
  EXPECT_EQ(count, 3);
  auto asCpu = [](Image &image) { return &cpu::Image::castFrom(image); };
  EXPECT_EQ(seen, (std::vector<cpu::Image *>{asCpu(*a), asCpu(*b), asCpu(*c), asCpu(*out)}));

  // The same function now takes two inputs after three, as wrapNAry ties it to no count. Passing b
  // before a shows that the order follows the call.
  ops::callBinary(counting, *b, *a, *out);
  queue->processAll();
  EXPECT_EQ(count, 2);
  EXPECT_EQ(seen, (std::vector<cpu::Image *>{asCpu(*b), asCpu(*a), asCpu(*out)}));
}

TEST_F(OperationFunction, OperationsOutliveTheirFactory) {
  auto processor = Processor::createInstant();
  // Declared outside the block because it has to survive the factory, which is destroyed at the
  // closing brace. The processor stays alive until the end of the test.
  ops::Function function;
  {
    auto operations = cpu::operations::createFactory(*processor);
    ops::swizzle::Spec spec("r");
    spec.factory = operations.get();
    function = spec.build(*a, *out);
  }
  cpu::Image::castFrom(*a).set<std::uint8_t>(1, 1, 0, 9);
  ops::callUnary(function, *a, *out).wait();
  EXPECT_EQ(cpu::Image::castFrom(*out).get<std::uint8_t>(1, 1, 0), 9);
}

// An image whose storage type differs from CPU, made only to be refused. Its transfers do nothing
// and its region is null, since the call is expected to stop at the storage check.
class OtherStorageImage : public Image {
 public:
  OtherStorageImage()
      : Image(2, 2, ImageTypeSpec{1, DataType::UINT8, ImageTypeSpec::StorageType(1)}) {}
  Future readRaw(std::uint8_t *) override { return Future::instantlyResolved(); }
  Future writeRaw(const std::uint8_t *) override { return Future::instantlyResolved(); }
  std::unique_ptr<Image> createRegionReference(int, int, int, int) override { return nullptr; }
};

TEST_F(OperationFunctionDeathTest, WrappedCallsCheckStorageAndCount) {
  auto processor = Processor::createInstant();
  auto operations = cpu::operations::createFactory(*processor);
  ops::swizzle::Spec spec("r");
  spec.factory = operations.get();
  const ops::Function function = spec.build(*a, *out);
  OtherStorageImage other;
  EXPECT_ASSERTION(ops::callUnary(function, *a, other), "image.storageType == StorageType::CPU");
  // The swizzle was built for one input, so the second image trips the count check although its
  // storage is right.
  EXPECT_ASSERTION(ops::callBinary(function, *a, *b, *out), "nInputs == 1");
}

}  // namespace
