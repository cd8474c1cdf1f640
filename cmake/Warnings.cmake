option(VELUMOR_WARNINGS_AS_ERRORS "Treat compiler warnings as errors (the project's own CI turns it on)" OFF)

function(velumor_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Wnull-dereference -Wimplicit-fallthrough)
  # GCC 12 at -O3 misreads code inlined from the standard library: vector inserts as out-of-bounds
  # or over-long copies, brace-initialised arrays of vectors as "maybe uninitialized", string
  # concatenation as overlapping copies. The clang build keeps these checks.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overread
      -Wno-stringop-overflow -Wno-maybe-uninitialized -Wno-restrict)
  endif()
  if(VELUMOR_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
