#include <stdexcept>

#include "quilvane/bitmap.hpp"
#include "quilvane/vio.hpp"

namespace quilvane {

void Vio::addFrameMono(double t, const Bitmap &bitmap, int tag) {
  addFrameMonoData(t, bitmap.getWidth(), bitmap.getHeight(), bitmap.getDataRaw(),
                   bitmap.getColorFormat(), tag);
}

void Vio::addFrameStereo(double t, const Bitmap &left, const Bitmap &right, int tag) {
  if (left.getColorFormat() != right.getColorFormat()) {
    throw std::invalid_argument("stereo bitmaps of different colour formats");
  }
  if (left.getWidth() != right.getWidth() || left.getHeight() != right.getHeight()) {
    throw std::invalid_argument("stereo bitmaps of different sizes");
  }
  addFrameStereoData(t, left.getWidth(), left.getHeight(), left.getDataRaw(), right.getDataRaw(),
                     left.getColorFormat(), tag);
}

}  // namespace quilvane
