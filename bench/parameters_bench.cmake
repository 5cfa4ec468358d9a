quilvane_add_benchmark(parameters_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/parameters_bench.cpp
  LIBS quilvane::commandline quilvane::util)
