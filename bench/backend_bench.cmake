quilvane_add_benchmark(backend_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/backend_bench.cpp
  LIBS quilvane::backend quilvane::simulation)
# The scenario driver is shared with the back end's tests.
target_include_directories(backend_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
