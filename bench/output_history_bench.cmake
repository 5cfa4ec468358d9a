quilvane_add_benchmark(output_history_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/output_history_bench.cpp
  LIBS quilvane::quilvane quilvane::api quilvane::simulation)
