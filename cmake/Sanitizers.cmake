# ECHOLARK_SANITIZE: "address,undefined", "thread", or empty.
set(ECHOLARK_SANITIZE "" CACHE STRING "Sanitizers to build with")
if(ECHOLARK_SANITIZE)
  add_compile_options(-fsanitize=${ECHOLARK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ECHOLARK_SANITIZE})
endif()
