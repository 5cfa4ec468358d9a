#ifndef QUILVANE_TRACKER_FRAMES_IMAGE_PLAIN_HPP
#define QUILVANE_TRACKER_FRAMES_IMAGE_PLAIN_HPP

#include <memory>

#include "tracker/types/image.hpp"

struct Parameters;

namespace accelerated {
class Queue;
}  // namespace accelerated

namespace tracker {

// The factory of plain camera frames, mono or stereo. Its first frame fixes the size, channel
// count and pixel type of every later frame (others are refused with std::invalid_argument)
// and builds the processing context, the undistortion or stereo rectification (with
// useRectification) and the grey conversion. Creation converts, undistorts and copies the
// frame on the calling thread, pumping `processor`; detection, pyramids, flow and disparity
// run on demand on the thread that uses the image.
//
// Frames have 1, 3 or 4 channels of 8-bit unsigned data (plain or fixed point); colour frames
// become grey with the weights 0.299, 0.587, 0.114 on channels 0, 1, 2. The four arguments
// must outlive the factory, and the factory every image it made.
std::unique_ptr<TrackerImageFactory> createImageFactory(
    accelerated::Queue &processor, accelerated::Image::Factory &imageFactory,
    accelerated::operations::StandardFactory &operationsFactory, const Parameters &parameters);

}  // namespace tracker

#endif
