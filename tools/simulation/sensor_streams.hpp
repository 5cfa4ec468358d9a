#ifndef QUILVANE_TOOLS_SIMULATION_SENSOR_STREAMS_HPP
#define QUILVANE_TOOLS_SIMULATION_SENSOR_STREAMS_HPP

#include <functional>
#include <vector>

namespace simulation {

// How long a frame may reach the engine after the IMU samples of its time: well within the time
// that the engine holds samples back to put frames in order.
constexpr double FRAME_LATENCY = 0.04;

// Gives IMU sample i (at imuTimes[i]) from the calling thread and frame j (at frameTimes[j])
// from a second thread, as a camera and an IMU that stream in real time do, but as fast as the
// callbacks allow: each stream in time order, a frame only once the IMU has reached its time,
// and the IMU never more than `frameLatency` ahead of a frame not yet given. Both time lists
// must be in ascending order. An exception of either callback stops both streams and is
// rethrown here once the second thread has ended (the IMU's first).
void feedFromTwoThreads(const std::vector<double> &imuTimes, const std::vector<double> &frameTimes,
                        const std::function<void(int)> &addImu,
                        const std::function<void(int)> &addFrame,
                        double frameLatency = FRAME_LATENCY);

}  // namespace simulation

#endif
