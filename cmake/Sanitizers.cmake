# Sanitizer builds for `make check`: VETROLOG_SANITIZE=address,undefined or
# thread instruments every target of the build dir. A report ends the process,
# so a test that provokes one fails.
set(VETROLOG_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined or thread")
if(VETROLOG_SANITIZE)
  add_compile_options(-fsanitize=${VETROLOG_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${VETROLOG_SANITIZE})
  if(VETROLOG_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  # These builds only run the tests: -O1 with line tables keeps every
  # report's stack exact and compiles far faster than the release flags.
  # Assertions stay on, so a library's own checks count as reports too.
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1")
endif()

# The heavy headers, parsed once per target instead of once per file. Only in
# the sanitizer builds: the plain build keeps checking that every file
# includes what it uses.
function(vetrolog_sanitizer_headers target)
  if(VETROLOG_SANITIZE)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()
