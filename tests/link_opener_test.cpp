#include "shell/link_opener.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vetrolog::shell {
namespace {

TEST(LinkOpener, ScopeIsMailTelephoneAndWebLinksInAnyCase) {
  for (const char* url : {"mailto:someone@example.com", "tel:+41441234567", "http://example.com",
                          "https://example.com/a?b=c", "HTTPS://EXAMPLE.COM", "Mailto:x@y.z",
                          "TEL:123", "http://127.0.0.1:8080/"}) {
    EXPECT_TRUE(isInLinkScope(url)) << url;
  }
  for (const char* url :
       {"ftp://example.com/file", "file:///etc/passwd", "javascript:alert(1)", "data:text/html,hi",
        "vetrolog://app/index.html", "smb://host/share", "http:example.com", "https:/example.com",
        " https://example.com", "mailto:", "https://", "", "httpsx://example.com", "ssh://host"}) {
    EXPECT_FALSE(isInLinkScope(url)) << url;
  }
}

TEST(LinkOpener, RefusesLinksOutsideTheScopeBeforeOpeningAnything) {
  for (const char* url : {"ftp://example.com/file", "file:///etc/passwd"}) {
    try {
      openUrl(url);
      ADD_FAILURE() << "opened " << url;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()),
                "Refused to open \"" + std::string(url) +
                    "\": only mailto:, tel:, http: and https: links can be opened");
    }
  }
}

}  // namespace
}  // namespace vetrolog::shell
