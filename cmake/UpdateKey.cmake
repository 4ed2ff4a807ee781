# The public key that every update package must be signed with, compiled into
# the shell from packaging/update-public-key.txt (scripts/release-update
# new-key writes that file).
set(_key_file ${CMAKE_SOURCE_DIR}/packaging/update-public-key.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_key_file})
file(READ ${_key_file} VETROLOG_UPDATE_PUBLIC_KEY)
string(STRIP "${VETROLOG_UPDATE_PUBLIC_KEY}" VETROLOG_UPDATE_PUBLIC_KEY)
string(LENGTH "${VETROLOG_UPDATE_PUBLIC_KEY}" _key_length)
if(NOT _key_length EQUAL 152 OR NOT VETROLOG_UPDATE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/=]+$")
  message(FATAL_ERROR "${_key_file} must hold the 152-character Base64 text of a minisign "
                      "public-key file (scripts/release-update new-key makes one).")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/update_public_key.h.in
               ${CMAKE_BINARY_DIR}/generated/update_public_key.h @ONLY)
target_include_directories(vetrolog_platform PUBLIC ${CMAKE_BINARY_DIR}/generated)
