quilvane_add_benchmark(sample_sync_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sample_sync_bench.cpp
  LIBS quilvane::backend Threads::Threads)
# The frame inputs are shared with the synchroniser's tests.
target_include_directories(sample_sync_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
