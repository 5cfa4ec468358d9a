quilvane_add_benchmark(feature_tracking_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/feature_tracking_bench.cpp
  LIBS quilvane::tracker)
