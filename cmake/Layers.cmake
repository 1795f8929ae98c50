# The one-way rule between layers, checked before the lower layers compile:
# nothing under src/platform or src/utils includes a module of the service.
# Their CMake dependencies name no module either, so a wrong include would
# otherwise show only as a link error, or not at all for a header-only use.
file(GLOB_RECURSE echolark_layer_files CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/src/platform/*.h ${PROJECT_SOURCE_DIR}/src/platform/*.cc
     ${PROJECT_SOURCE_DIR}/src/utils/*.h ${PROJECT_SOURCE_DIR}/src/utils/*.cc)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/layers.stamp
  COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DSTAMP=${PROJECT_BINARY_DIR}/layers.stamp
          -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
  DEPENDS ${echolark_layer_files} ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
  COMMENT "Checking that src/platform and src/utils include no module of the service")
add_custom_target(echolark_layers DEPENDS ${PROJECT_BINARY_DIR}/layers.stamp)
foreach(layer text utils process flags yaml systemd web http prom)
  add_dependencies(echolark_${layer} echolark_layers)
endforeach()
