option(VELUMOR_WARNINGS_AS_ERRORS "Treat compiler warnings as errors (the project's own CI turns it on)" OFF)

function(velumor_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Wnull-dereference -Wimplicit-fallthrough)
  # GCC 12 at -O3 reports code inlined from the standard library falsely: brace-initialised arrays
  # of vectors as "maybe uninitialized", and string concatenation as overlapping copies.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized -Wno-restrict)
  endif()
  if(VELUMOR_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
