#ifndef QUILVANE_TESTS_VIEWS_VIEW_FIXTURES_HPP
#define QUILVANE_TESTS_VIEWS_VIEW_FIXTURES_HPP

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "image-arrays/cpu/image.hpp"
#include "image-arrays/opencv_adapter.hpp"

namespace viewtests {

using DataType = accelerated::ImageTypeSpec::DataType;

// An RGBA frame of 8-bit fixed point, as the engine's colour copies are: a diagonal grey
// gradient with a little fixed noise, so that every pixel differs from the overlay colours.
inline std::shared_ptr<accelerated::Image> gradientPicture(int width, int height) {
  std::shared_ptr<accelerated::Image> picture =
      accelerated::cpu::Image::createFactory()->create(width, height, 4, DataType::UFIXED8);
  cv::Mat m = accelerated::opencv::ref(*picture);
  cv::RNG random(7);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int grey = 40 + (120 * (x + y)) / (width + height) + random.uniform(0, 12);
      m.at<cv::Vec4b>(y, x) = cv::Vec4b(grey, grey, grey + 3, 255);
    }
  }
  return picture;
}

inline cv::Vec4b pixel(const cv::Mat &m, int x, int y) {
  return m.at<cv::Vec4b>(y, x);
}

inline cv::Vec4b colour(int r, int g, int b, int a) {
  return cv::Vec4b(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), std::uint8_t(a));
}

// Writes an RGBA picture as a PNG under the build folder for a developer to look at.
inline void savePicture(const cv::Mat &rgba, const std::string &name) {
  const std::filesystem::path folder(QUILVANE_VIEWS_TEST_OUTPUT);
  std::filesystem::create_directories(folder);
  cv::Mat bgra;
  cv::cvtColor(rgba, bgra, cv::COLOR_RGBA2BGRA);
  cv::imwrite((folder / (name + ".png")).string(), bgra);
}

}  // namespace viewtests

#endif
