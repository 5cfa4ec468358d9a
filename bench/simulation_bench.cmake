quilvane_add_benchmark(simulation_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/simulation_bench.cpp
  LIBS quilvane::simulation)
