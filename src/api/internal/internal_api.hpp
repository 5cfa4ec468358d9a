#ifndef QUILVANE_API_INTERNAL_INTERNAL_API_HPP
#define QUILVANE_API_INTERNAL_INTERNAL_API_HPP

namespace api {

// The engine's internal interface; the engine's own types nest in it.
class InternalAPI {
 public:
  // The public camera over one of the engine's camera models (api/camera_impl.hpp).
  class CameraImpl;
};

}  // namespace api

#endif
