#ifndef QUILVANE_TOOLS_SIMULATION_ELLIPSOID_ROOM_HPP
#define QUILVANE_TOOLS_SIMULATION_ELLIPSOID_ROOM_HPP

#include <Eigen/Core>

#include "commandline/camera_calibration.hpp"
#include "tools/simulation/camera_pose.hpp"
#include "tools/simulation/world.hpp"

// The tracker's test scene: the inside of an ellipsoidal room (semi-axes 5, 3.5 and 9 m around
// (0, 0, 1.5)) whose wall carries a smooth random texture, about two pixels per texel for a
// 640-pixel-wide view from the world origin, seen along a short camera path. A smooth non-planar
// scene without occlusions or creases, with exact depth at every pixel.
namespace simulation {

World ellipsoidRoom(unsigned seed = 1);

// Adds a square poster facing along z, centred at `center` with half side `half`, with a part
// of the room's texture of its own that moves with it; returns its plane index (move it with
// plane(index).center).
int addPoster(World &room, const Eigen::Vector3d &center, double half);

// A smooth camera path inside the room: a pan to the right with a slow yaw and some roll.
CameraPose ellipsoidRoomCameraPose(int frame);

// A rig that hovers in the room: a slow sway of well under a pixel per frame at 640 pixels
// across, so that tracks live for many frames, as on a drone resting or a headset held still.
CameraPose ellipsoidRoomHoveringPose(int frame);

// An ideal pinhole camera (no distortion) with focal length 0.8 width and the principal point
// in the image centre.
tracker::CameraIntrinsics centredPinholeIntrinsics(int width, int height);

}  // namespace simulation

#endif
