#include "views/records/frame_visualization_data.hpp"

namespace views {

// Out of line, so that the many members are built and torn down here once rather than in every
// file that passes a record along.
FrameVisualizationData::FrameVisualizationData() = default;
FrameVisualizationData::FrameVisualizationData(FrameVisualizationData &&) noexcept = default;
FrameVisualizationData &FrameVisualizationData::operator=(FrameVisualizationData &&) noexcept =
    default;
FrameVisualizationData::~FrameVisualizationData() = default;

}  // namespace views
