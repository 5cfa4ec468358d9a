// Linked into the tests that run under ThreadSanitizer. OpenCV's thread pool lives in libraries
// built without the sanitizer, whose synchronisation it cannot see, so it would report races
// between stripes of one OpenCV call; OpenCV's own work stays on the calling thread, and the
// tests check the threads of this library.
#include <opencv2/core/utility.hpp>

namespace {

const bool openCvOnOneThread = [] {
  cv::setNumThreads(1);
  return true;
}();

}  // namespace
