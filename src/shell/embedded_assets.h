#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace vetrolog::shell {

// One page asset as the build embedded it: Brotli-compressed bytes.
struct EmbeddedAsset {
  std::string_view path;
  const unsigned char* data;
  std::size_t size;
  std::size_t originalSize;
};

// Every asset of the page, index.html first. Defined by the generated source.
std::span<const EmbeddedAsset> embeddedAssets();

}  // namespace vetrolog::shell
