#include "store/settings.h"
#include "ui/output_markup.h"
#include "ui/settings/settings_markup.h"

namespace vetrolog::ui::settings {
namespace {

SafeHtml sourceBoxes(const SettingsView& view) {
  std::vector<SafeHtml> boxes;
  for (const std::string_view source : sourceNames()) {
    boxes.push_back(
        html("<label class=\"check\"><input type=\"checkbox\" class=\"backfill-source\" "
             "id=\"backfill-source-{}\" name=\"source-{}\" value=\"{}\"{}>{}</label>",
             source, source, source,
             store::isSourceConfigured(source, view.saved) ? html(" checked") : SafeHtml(),
             sourceLabel(source)));
  }
  return html("<fieldset class=\"field\"><legend>Sources</legend>{}</fieldset>", boxes);
}

}  // namespace

SafeHtml backfillPanel(const SettingsView& view) {
  const BackfillState& state = view.backfill;
  const SafeHtml stop = html(
      "<button type=\"button\" id=\"backfill-stop\" data-action=\"backfill-stop\"{}{}>{}"
      "</button>",
      state.running ? SafeHtml() : html(" hidden"),
      state.stopAsked ? html(" disabled") : SafeHtml(),
      state.stopAsked ? "Stopping after this day\u2026" : "Stop");
  return html(
      "<section><h2>Backfill history</h2>"
      "<p class=\"hint\">Collects past days one by one, newest first, and stops at the first "
      "problem. GitHub only keeps ~90 days of pushes, PRs and reviews (commits are always "
      "found); GitLab and Jira keep what your instance keeps.</p>"
      "<form id=\"backfill-form\" autocomplete=\"off\" novalidate>"
      "<div class=\"field\"><label for=\"backfill-since\">Oldest day</label>"
      "<input type=\"date\" id=\"backfill-since\" name=\"since\" value=\"2023-01-01\" "
      "max=\"{}\"></div>"
      "<div class=\"field\"><label for=\"backfill-until\">Newest day</label>"
      "<input type=\"date\" id=\"backfill-until\" name=\"until\" value=\"{}\" max=\"{}\"></div>"
      "<div class=\"field\"><label for=\"backfill-delay\">Seconds per day (GitHub)</label>"
      "<input type=\"number\" id=\"backfill-delay\" name=\"delay\" value=\"2.1\" min=\"0\" "
      "step=\"0.1\"></div>"
      "{}"
      "<div class=\"form-bar\"><button type=\"submit\" class=\"primary\" id=\"backfill-start\"{}>"
      "Start</button>{}</div></form>"
      "<pre class=\"output{}\" id=\"backfill-output\"{}>{}</pre></section>",
      view.today, view.today, view.today, sourceBoxes(view),
      state.running ? html(" disabled") : SafeHtml(), stop,
      state.failed ? html(" failed") : SafeHtml(),
      state.lines.empty() ? html(" hidden") : SafeHtml(), outputMarkup(state.lines));
}

}  // namespace vetrolog::ui::settings
