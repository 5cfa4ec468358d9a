quilvane_add_benchmark(ekf_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ekf_bench.cpp
  LIBS quilvane::filter)
