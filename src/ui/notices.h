#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "ui/html.h"
#include "ui/view.h"

namespace vetrolog::ui {

// Shows the notice line at the bottom of the window: the error colour by
// default, the accent colour for information. The page hides it after its own
// timer; a new notice replaces the current one.
void showToast(View& view, const std::string& message, bool info = false);

// The paragraph that stands in place of a page that could not be shown:
// "{prefix}{message}" with the message escaped.
SafeHtml noticeParagraph(std::string_view prefix, std::string_view message);

// The text of a caught error: its message, or a plain description when the
// thrown value is not an exception.
std::string messageOf(const std::exception_ptr& error);

}  // namespace vetrolog::ui
