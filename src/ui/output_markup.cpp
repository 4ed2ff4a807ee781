#include "ui/output_markup.h"

#include <string>

namespace vetrolog::ui {

SafeHtml outputMarkup(const std::vector<core::CollectLog::Entry>& lines) {
  std::vector<SafeHtml> spans;
  spans.reserve(lines.size());
  for (const core::CollectLog::Entry& line : lines) {
    spans.push_back(line.level == core::CollectLog::Level::line
                        ? html("<span class=\"line\">{}</span>", line.text)
                        : html("<span class=\"line\" data-level=\"{}\">{}</span>",
                               std::string(core::levelName(line.level)), line.text));
  }
  return joinHtml(spans, "\n");
}

}  // namespace vetrolog::ui
