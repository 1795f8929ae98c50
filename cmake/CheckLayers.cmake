# Fails when a file of a lower layer (src/platform, src/utils) includes a
# header of one of the service's modules. Run as a script:
#   cmake -DROOT=<source dir> -DSTAMP=<file to touch> -P CheckLayers.cmake
file(GLOB_RECURSE files ${ROOT}/src/platform/*.h ${ROOT}/src/platform/*.cc
                        ${ROOT}/src/utils/*.h ${ROOT}/src/utils/*.cc)
set(wrong "")
foreach(file IN LISTS files)
  file(STRINGS ${file} lines
       REGEX "^[ \t]*#[ \t]*include[ \t]*\"(server|exporter|metrics|config|logger|ratelimit)/")
  foreach(line IN LISTS lines)
    file(RELATIVE_PATH rel ${ROOT} ${file})
    string(APPEND wrong "\n  ${rel}: ${line}")
  endforeach()
endforeach()
if(wrong)
  message(FATAL_ERROR "Layers under src/platform and src/utils include no module of the service; "
                      "report through a callback or a returned value instead:${wrong}")
endif()
file(TOUCH ${STAMP})
