quilvane_add_benchmark(visual_update_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/visual_update_bench.cpp
  LIBS quilvane::filter quilvane::geometry)
