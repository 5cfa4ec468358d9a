find_package(OpenCV 4 REQUIRED COMPONENTS videoio)
quilvane_add_benchmark(recorder_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/recorder_bench.cpp
  LIBS quilvane::recorder opencv_imgproc opencv_videoio Eigen3::Eigen)
# The synthetic scene is shared with the tests.
target_include_directories(recorder_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
