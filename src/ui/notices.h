#pragma once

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

// The paragraph that stands in place of the pages while the database is
// brought up to this version, read out by assistive technology.
SafeHtml upgradingParagraph();

}  // namespace vetrolog::ui
