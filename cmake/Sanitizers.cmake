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
endif()
