quilvane_add_benchmark(undistortion_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/undistortion_bench.cpp
  LIBS quilvane::camera)
