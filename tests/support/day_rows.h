#pragma once

#include <string>

#include "support/webdriver.h"

namespace vetrolog::test {

// The day's rows in the window. Away from the view, a block of rows may be
// light: one element (.light-rows) holds its rows' text, a line a row (each
// the row's cells' texts, a space apart), and says in data-rows how many
// rows it holds. A row is in the document once its text is, whole or light.

// A script expression: how many of the day's rows are in the document.
extern const char* const kDayRowCount;

// A script that defines dayRows(): the day's rows in order, each as
// {part, row, text}: the block of #day-rows that holds it, the row's element
// and its text for a whole row, or null and its line for a light one.
extern const char* const kDayRows;

// Scrolls the first of the day's rows for which the script expression
// `which` holds (of `entry`, as dayRows() gives it, and its index `i`) into
// view, as scrollIntoView(`options`) does. A light block that holds it is
// brought into view first, which makes it whole. Throws when there is none.
void scrollDayRowIntoView(WebDriverSession& page, const std::string& which,
                          const std::string& options = "{}");

}  // namespace vetrolog::test
