find_package(OpenCV 4 REQUIRED COMPONENTS videoio)
quilvane_add_benchmark(recorder_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/recorder_bench.cpp
  LIBS quilvane::recorder quilvane::simulation opencv_imgproc opencv_videoio Eigen3::Eigen)
