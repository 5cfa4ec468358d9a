quilvane_add_benchmark(image_ops_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/image_ops_bench.cpp
  LIBS quilvane::image_arrays opencv_imgproc)
