#pragma once

#include <curl/curl.h>
#include <curl/header.h>

namespace vetrolog::shell {

// The libcurl functions the transport calls. The library is opened on the
// first request instead of at start: it brings a dozen libraries of its own
// (TLS, LDAP, SSH, ...) that would otherwise all be loaded and linked before
// main, on every start, also when nothing is collected.
struct CurlLibrary {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_easy_nextheader) easy_nextheader;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_wakeup) multi_wakeup;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_multi_strerror) multi_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// The library, opened the first time (from any thread). Throws
// std::runtime_error, naming the library, when it cannot be opened.
const CurlLibrary& libcurl();

}  // namespace vetrolog::shell
