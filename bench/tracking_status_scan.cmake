# Not a benchmark: the tracking status against the estimate over simulated runs, a documented
# measurement (see its source).
add_executable(tracking_status_scan ${CMAKE_CURRENT_SOURCE_DIR}/tracking_status_scan.cpp)
quilvane_target_defaults(tracking_status_scan)
target_link_libraries(tracking_status_scan PRIVATE quilvane::backend quilvane::simulation)
# The scenario driver is shared with the back end's tests.
target_include_directories(tracking_status_scan PRIVATE ${PROJECT_SOURCE_DIR}/tests)
