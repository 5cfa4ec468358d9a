quilvane_add_benchmark(session_diagnostics_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/session_diagnostics_bench.cpp
  LIBS quilvane::backend_diagnostics)
