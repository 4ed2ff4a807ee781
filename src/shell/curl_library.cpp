#include "shell/curl_library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace vetrolog::shell {
namespace {

// The name the development package links to, as the loader would find it.
constexpr const char* kLibraryName = "libcurl.so.4";

std::string loaderError() {
  const char* error = dlerror();
  return error ? error : "unknown error";
}

template <typename Function>
void resolve(void* library, Function& function, const char* name) {
  void* symbol = dlsym(library, name);
  if (!symbol) {
    throw std::runtime_error("The HTTP library " + std::string(kLibraryName) + " lacks " + name +
                             ": " + loaderError());
  }
  function = reinterpret_cast<Function>(symbol);
}

CurlLibrary open() {
  // Never closed: handles and the connection cache live until the end.
  void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    throw std::runtime_error("The HTTP library " + std::string(kLibraryName) +
                             " could not be loaded: " + loaderError());
  }
  CurlLibrary curl{};
#define VETROLOG_RESOLVE(name) resolve(library, curl.name, "curl_" #name)
  VETROLOG_RESOLVE(global_init);
  VETROLOG_RESOLVE(easy_init);
  VETROLOG_RESOLVE(easy_cleanup);
  VETROLOG_RESOLVE(easy_setopt);
  VETROLOG_RESOLVE(easy_getinfo);
  VETROLOG_RESOLVE(easy_strerror);
  VETROLOG_RESOLVE(easy_nextheader);
  VETROLOG_RESOLVE(multi_init);
  VETROLOG_RESOLVE(multi_cleanup);
  VETROLOG_RESOLVE(multi_add_handle);
  VETROLOG_RESOLVE(multi_remove_handle);
  VETROLOG_RESOLVE(multi_perform);
  VETROLOG_RESOLVE(multi_poll);
  VETROLOG_RESOLVE(multi_wakeup);
  VETROLOG_RESOLVE(multi_info_read);
  VETROLOG_RESOLVE(multi_strerror);
  VETROLOG_RESOLVE(slist_append);
  VETROLOG_RESOLVE(slist_free_all);
#undef VETROLOG_RESOLVE
  return curl;
}

}  // namespace

const CurlLibrary& libcurl() {
  // A failed opening throws out of the initialiser, so the next request tries again.
  static const CurlLibrary library = open();
  return library;
}

}  // namespace vetrolog::shell
