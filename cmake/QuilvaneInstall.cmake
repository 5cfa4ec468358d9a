# Installs what a host needs for find_package(quilvane) and quilvane::quilvane: the public
# headers, the static libraries the umbrella target links (found by walking its links) and a
# package config that finds the same dependencies again.
if(NOT TARGET quilvane)
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The quilvane_* library targets that `target` links, directly or through others.
function(quilvane_linked_libraries target result)
  set(found ${${result}})
  get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
  foreach(link ${links})
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
    if(NOT TARGET ${link})
      continue()
    endif()
    get_target_property(aliased ${link} ALIASED_TARGET)
    if(aliased)
      set(link ${aliased})
    endif()
    if(link MATCHES "^quilvane_" AND NOT link IN_LIST found)
      list(APPEND found ${link})
      quilvane_linked_libraries(${link} found)
    endif()
  endforeach()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

set(quilvane_installed_libraries "")
quilvane_linked_libraries(quilvane quilvane_installed_libraries)

install(TARGETS quilvane ${quilvane_installed_libraries} EXPORT quilvaneTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/quilvane
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.hpp")

set(quilvane_config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/quilvane)
install(EXPORT quilvaneTargets NAMESPACE quilvane:: DESTINATION ${quilvane_config_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/quilvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quilvaneConfig.cmake INSTALL_DESTINATION ${quilvane_config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quilvaneConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quilvaneConfig.cmake
  ${PROJECT_BINARY_DIR}/quilvaneConfigVersion.cmake DESTINATION ${quilvane_config_dir})
