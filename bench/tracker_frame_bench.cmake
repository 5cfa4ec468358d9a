quilvane_add_benchmark(tracker_frame_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tracker_frame_bench.cpp
  LIBS quilvane::tracker quilvane::simulation ${CMAKE_DL_LIBS})
