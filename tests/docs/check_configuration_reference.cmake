# Regenerates the configuration reference into the build folder and compares it with the
# committed page. Variables: GENERATOR (the program), COMMITTED (docs/configuration.md),
# GENERATED (where the fresh page goes), BUILD_DIR (for the command that updates the page).
get_filename_component(folder ${GENERATED} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND ${GENERATOR} ${GENERATED} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${GENERATOR} failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${COMMITTED} ${GENERATED}
  RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR
    "docs/configuration.md is not what codegen/parameter_definitions.hpp gives; update it with\n"
    "  cmake --build ${BUILD_DIR} --target configuration_reference_page\n"
    "(the page as generated: ${GENERATED})")
endif()
