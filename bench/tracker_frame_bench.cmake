quilvane_add_benchmark(tracker_frame_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tracker_frame_bench.cpp
  LIBS quilvane::tracker quilvane::simulation ${CMAKE_DL_LIBS})
# The scene driver is shared with the tracker's tests.
target_include_directories(tracker_frame_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
