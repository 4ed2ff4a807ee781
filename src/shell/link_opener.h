#pragma once

#include <string>
#include <string_view>

namespace vetrolog::shell {

// The links the page may have opened outside: mailto:, tel:, http:// and
// https:// addresses, in any letter case.
bool isInLinkScope(std::string_view url);

// Opens the link with the system's default handler. Throws std::runtime_error
// for a link outside the scope (nothing is opened) or when no handler opens it.
void openUrl(const std::string& url);

}  // namespace vetrolog::shell
