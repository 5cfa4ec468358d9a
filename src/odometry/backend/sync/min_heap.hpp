#ifndef QUILVANE_ODOMETRY_BACKEND_SYNC_MIN_HEAP_HPP
#define QUILVANE_ODOMETRY_BACKEND_SYNC_MIN_HEAP_HPP

#include <queue>
#include <vector>

namespace odometry {

// Inputs with a time `t`, the earliest on top. Equal times leave in no defined order.
template <class T>
struct LaterFirst {
  bool operator()(const T &a, const T &b) const { return a.t > b.t; }
};

template <class T>
using MinHeap = std::priority_queue<T, std::vector<T>, LaterFirst<T>>;

template <class T>
T popTop(MinHeap<T> &heap) {
  T top = heap.top();
  heap.pop();
  return top;
}

}  // namespace odometry

#endif
