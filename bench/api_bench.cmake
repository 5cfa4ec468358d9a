quilvane_add_benchmark(api_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/api_bench.cpp
  LIBS quilvane::quilvane quilvane::api quilvane::backend quilvane::frames quilvane::simulation
       Threads::Threads)
