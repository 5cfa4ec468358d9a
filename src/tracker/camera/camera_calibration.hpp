#ifndef QUILVANE_TRACKER_CAMERA_CAMERA_CALIBRATION_HPP
#define QUILVANE_TRACKER_CAMERA_CAMERA_CALIBRATION_HPP

#include <ctime>

namespace cv {
class Mat;
}

// Copies the image into the destination turned clockwise by a number of quarter turns (any
// integer; taken modulo 4).
void rotateImageQuarterTurns(const cv::Mat &source, cv::Mat &destination, int quarterTurns);

// Moves the mean and standard deviation of an 8-bit image towards those of an 8-bit reference:
// blend 0 leaves the image unchanged, blend 1 matches the reference.
void matchImageIntensity(const cv::Mat &reference, cv::Mat &image, double blend);

// Processor time since a clock() reading, in milliseconds.
double processorMillisecondsSince(std::clock_t start);

#endif
