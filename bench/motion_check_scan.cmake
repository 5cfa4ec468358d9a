# Not a benchmark: the camera motion check against the truth over simulated runs, a documented
# measurement (see its source).
add_executable(motion_check_scan ${CMAKE_CURRENT_SOURCE_DIR}/motion_check_scan.cpp)
quilvane_target_defaults(motion_check_scan)
target_link_libraries(motion_check_scan PRIVATE quilvane::backend quilvane::simulation)
# The scenario driver is shared with the back end's tests.
target_include_directories(motion_check_scan PRIVATE ${PROJECT_SOURCE_DIR}/tests)
