#include "support/day_rows.h"

#include <fmt/format.h>

#include <stdexcept>

#include "core/json.h"

namespace vetrolog::test {

const char* const kDayRowCount =
    "(document.querySelectorAll('#day-rows tbody tr').length +"
    " [...document.querySelectorAll('#day-rows .light-rows')]"
    "   .reduce((rows, light) => rows + Number(light.dataset.rows), 0))";

const char* const kDayRows = R"(
  const dayRows = () =>
    [...(document.getElementById('day-rows')?.children ?? [])].flatMap((part) => {
      const light = part.querySelector(':scope > .light-rows');
      if (light) return light.textContent.split('\n').map((text) => ({part, row: null, text}));
      return [...part.querySelectorAll('tbody tr')].map((row) => ({part, row, text: row.textContent}));
    });
)";

void scrollDayRowIntoView(WebDriverSession& page, const std::string& which,
                          const std::string& options) {
  const std::string script = fmt::format(R"({}
    const entry = dayRows().find((entry, i) => {});
    if (!entry) return 'missing';
    if (!entry.row) {{
      entry.part.scrollIntoView();
      return 'light';
    }}
    entry.row.scrollIntoView({});
    return 'row';
  )",
                                         kDayRows, which, options);
  // A block comes near the view, and is made whole, with the next frame.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const core::Json done = page.execute(script);
    if (done == "row") return;
    if (done == "missing") throw std::runtime_error("no row of the day is " + which);
    page.waitFrames(2);
  }
  throw std::runtime_error("the row of the day that is " + which + " stays light");
}

}  // namespace vetrolog::test
