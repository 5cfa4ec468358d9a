quilvane_add_benchmark(camera_model_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/camera_model_bench.cpp
  LIBS quilvane::camera)
