quilvane_add_benchmark(state_index_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/state_index_bench.cpp
  LIBS quilvane::filter)
