quilvane_add_benchmark(hybrid_ransac_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hybrid_ransac_bench.cpp
  LIBS quilvane::ransac)
