#ifndef QUILVANE_TRACKER_FEATURE_IDS_HPP
#define QUILVANE_TRACKER_FEATURE_IDS_HPP

#include <cstdint>

namespace tracker {

// Track identifiers come from one int counter shared by all trackers of a back end. Frame f of
// a tracker draws its ids from maxTracks * f + 1 upward, so a lone tracker's ids never repeat.
//
// Ids live in 1 .. INT_MAX and wrap around after the last one (after about 10 million frames
// with 200 tracks), so the arithmetic never overflows; "larger" below means later in that
// circular order. An id can only come back after the whole range has been used.

// Called at the start of a tracker's frame (frameIndex = frames it processed before): raises
// the counter to the frame's base, but never lowers it, so that trackers sharing the counter
// never hand out an id twice.
void startFrameIds(int &counter, int maxTracks, std::int64_t frameIndex);

// Returns the counter's id and advances it.
int takeFeatureId(int &counter);

}  // namespace tracker

#endif
