# echolark_warnings(TARGET): the project's warning set; errors under ECHOLARK_WERROR.
function(echolark_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion
    $<$<BOOL:${ECHOLARK_WERROR}>:-Werror>)
endfunction()
