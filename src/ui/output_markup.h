#pragma once

#include <vector>

#include "core/collect_log.h"
#include "ui/html.h"

namespace vetrolog::ui {

// Log lines as the page's own "append" shows them, one per line, so that an
// output box filled at once looks like one that grew line by line.
SafeHtml outputMarkup(const std::vector<core::CollectLog::Entry>& lines);

}  // namespace vetrolog::ui
