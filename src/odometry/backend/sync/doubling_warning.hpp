#ifndef QUILVANE_ODOMETRY_BACKEND_SYNC_DOUBLING_WARNING_HPP
#define QUILVANE_ODOMETRY_BACKEND_SYNC_DOUBLING_WARNING_HPP

#include <cstddef>

namespace odometry {

// A count that grows at every input (a queue, the frames dropped) is told when it first calls for
// a line and again each time it has doubled since, so that a host that falls behind gets a few
// lines, not one per input.
class DoublingWarning {
 public:
  // Whether `count` is to be told now: the first time, or at twice the count told last.
  bool due(std::size_t count) {
    if (told != 0 && count < 2 * told) return false;
    told = count;
    return true;
  }
  // The next count is told afresh.
  void reset() { told = 0; }

 private:
  std::size_t told = 0;
};

}  // namespace odometry

#endif
