# The page assets, Brotli-compressed into the program at build time. The
# script and the style sheet are served under names that carry a hash of their
# content; index.html is generated to reference those names.
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

add_executable(vetrolog_embed_assets ${CMAKE_CURRENT_LIST_DIR}/embed_assets.cpp)
target_link_libraries(vetrolog_embed_assets PRIVATE PkgConfig::BROTLIENC PkgConfig::SODIUM)

set(_assets ${CMAKE_SOURCE_DIR}/assets)
set(_asset_args
  "/theme.js=${_assets}/theme.js"
  "/assets/runtime-{hash}.js=${_assets}/runtime.js"
  "/assets/style-{hash}.css=${_assets}/style.css"
  "/logo.png=${_assets}/logo.png"
  "/favicon.ico=${_assets}/favicon.ico"
  "/favicon-32x32.png=${_assets}/favicon-32x32.png"
  "/favicon-16x16.png=${_assets}/favicon-16x16.png")
set(_asset_files
  ${_assets}/index.html ${_assets}/theme.js ${_assets}/runtime.js ${_assets}/style.css
  ${_assets}/logo.png ${_assets}/favicon.ico ${_assets}/favicon-32x32.png
  ${_assets}/favicon-16x16.png)

set(_asset_source ${CMAKE_BINARY_DIR}/generated/embedded_assets_data.cpp)
add_custom_command(
  OUTPUT ${_asset_source}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND vetrolog_embed_assets ${_asset_source} ${_assets}/index.html ${_asset_args}
  DEPENDS vetrolog_embed_assets ${_asset_files}
  COMMENT "Compressing the page assets"
  VERBATIM)

set(VETROLOG_ASSET_SOURCES ${_asset_source})
