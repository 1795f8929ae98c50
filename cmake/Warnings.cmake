# echolark_warnings(TARGET): the project's warning set; errors under ECHOLARK_WERROR.
function(echolark_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion
    # g++ 12 at -O3 reports std::string concatenation as overlapping memcpy
    # (GCC bug 105651), a false positive that would fail warning-clean builds.
    # Likewise it reports moved-from short strings as maybe-uninitialized.
    $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>
    $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>
    # Members a mutex guards are declared so (utils/mutex.h); clang checks
    # every access, and a miss fails the clang builds whatever ECHOLARK_WERROR says.
    $<$<CXX_COMPILER_ID:Clang>:-Wthread-safety -Werror=thread-safety>
    $<$<BOOL:${ECHOLARK_WERROR}>:-Werror>)
endfunction()
