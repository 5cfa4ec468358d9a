quilvane_add_benchmark(stretch_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/stretch_bench.cpp
  LIBS quilvane::backend)
