# Common settings of every quilvane target: C++17 and a clean warning level.
# Per-target, never global, so that consumers of the libraries keep their own flags.
function(quilvane_target_defaults target)
  target_compile_features(${target} PUBLIC cxx_std_17)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF POSITION_INDEPENDENT_CODE ON)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# quilvane_add_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# Makes the static library quilvane_<name> with the alias quilvane::<name>.
# Headers are included from the source root: #include "util/allocator.hpp".
function(quilvane_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(quilvane_${name} STATIC ${ARG_SOURCES})
  quilvane_exclude_from_unity(${ARG_SOURCES})
  add_library(quilvane::${name} ALIAS quilvane_${name})
  # Installed as quilvane::<name> too (cmake/QuilvaneInstall.cmake).
  set_target_properties(quilvane_${name} PROPERTIES EXPORT_NAME ${name})
  quilvane_target_defaults(quilvane_${name})
  # Internal headers are for the build tree only: an installed host sees the public headers.
  target_include_directories(quilvane_${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src> $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>)
  target_link_libraries(quilvane_${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# quilvane_add_folder_library(<name> [EXCLUDE file ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A library made of every .cpp file in the calling folder, less the excluded ones;
# nothing is made while the folder has no sources yet.
function(quilvane_add_folder_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  if(sources)
    quilvane_add_library(${name} SOURCES ${sources}
      PUBLIC_LIBS ${ARG_PUBLIC_LIBS} PRIVATE_LIBS ${ARG_PRIVATE_LIBS})
  endif()
endfunction()

# Unity builds (CMAKE_UNITY_BUILD, which the sanitizer builds of CI switch on to save time) compile
# the sources of a target in batches. A file listed in cmake/unity-exclusions.txt (paths from the
# source root) stays out of the batches: its file-local names clash with another file's.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/unity-exclusions.txt QUILVANE_UNITY_EXCLUSIONS
  REGEX "^[^#]")
function(quilvane_exclude_from_unity)
  foreach(source ${ARGN})
    get_filename_component(absolute ${source} ABSOLUTE)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${absolute})
    if(relative IN_LIST QUILVANE_UNITY_EXCLUSIONS)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
