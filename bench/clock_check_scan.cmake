# Not a benchmark: the camera clock's warning over simulated runs, a documented measurement (see
# its source).
add_executable(clock_check_scan ${CMAKE_CURRENT_SOURCE_DIR}/clock_check_scan.cpp)
quilvane_target_defaults(clock_check_scan)
target_link_libraries(clock_check_scan PRIVATE quilvane::backend quilvane::simulation)
# The scenario driver is shared with the back end's tests.
target_include_directories(clock_check_scan PRIVATE ${PROJECT_SOURCE_DIR}/tests)
