#include "ui/settings/settings_markup.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "collect/teams/teams_graph_auth.h"
#include "store/settings.h"

namespace vetrolog::ui::settings {
namespace {

using Panel = std::function<SafeHtml(const SettingsView&)>;

const std::map<std::string_view, Panel>& panels() {
  static const std::map<std::string_view, Panel> table{
      {"general", generalPanel},   {"github", githubPanel},     {"gitlab", gitlabPanel},
      {"jira", jiraPanel},         {"teams", teamsPanel},       {"updates", updatesPanel},
      {"backfill", backfillPanel}, {"database", databasePanel},
  };
  return table;
}

SafeHtml headerMarkup() {
  return html(
      "<header class=\"page-header\">"
      "<a class=\"brand\" href=\"#/\" title=\"Back to the stand-up day\">"
      "<img src=\"/logo.png\" width=\"28\" height=\"28\" alt=\"\">Vetrolog</a>"
      "<h1 class=\"day-label\">Settings</h1>"
      "<div class=\"tools\"><a href=\"#/\" id=\"settings-back\">\u2039 Back to the day</a></div>"
      "</header>");
}

bool configuredPage(const SettingsSubPage& page, const store::Settings& saved) {
  return !page.source.empty() && store::isSourceConfigured(page.source, saved);
}

SafeHtml navMarkup(const SettingsView& view) {
  std::vector<SafeHtml> links;
  for (const SettingsSubPage& page : settingsPages()) {
    const bool current = &page == view.page;
    links.push_back(html(
        "<a href=\"{}\" id=\"nav-{}\" data-page=\"{}\"{}>{}<span class=\"marks\" "
        "id=\"{}\">{}</span>"
        "</a>",
        page.route(), page.id, page.id, current ? html(" aria-current=\"page\"") : SafeHtml(),
        page.label, navMarksId(page.id),
        navMarks(view.unsaved.contains(std::string(page.id)), configuredPage(page, view.saved))));
  }
  return html("<nav class=\"settings-nav\" aria-label=\"Settings\">{}</nav>", links);
}

std::string_view inputType(InputKind kind) {
  switch (kind) {
    case InputKind::time:
      return "time";
    case InputKind::number:
      return "number";
    case InputKind::secret:
      return "password";
    case InputKind::url:
      return "url";
    case InputKind::email:
      return "email";
    case InputKind::zoneList:
    case InputKind::text:
      break;
  }
  return "text";
}

SafeHtml zoneList(const SettingsView& view, const FieldSpec& field) {
  const std::string& current = view.settings.get(field.key);
  std::vector<SafeHtml> options;
  options.reserve(view.timezones.size());
  for (const std::string& zone : view.timezones) {
    options.push_back(html("<option value=\"{}\"{}>{}</option>", zone,
                           zone == current ? html(" selected") : SafeHtml(), zone));
  }
  return html(
      "<select id=\"{}\" name=\"{}\"{}>{}</select>", fieldId(field.key), field.key,
      view.errors.contains(std::string(field.key)) ? html(" aria-invalid=\"true\"") : SafeHtml(),
      options);
}

SafeHtml inputMarkup(const SettingsView& view, const FieldSpec& field) {
  if (field.kind == InputKind::zoneList) return zoneList(view, field);
  const std::string id = fieldId(field.key);
  const SafeHtml placeholder =
      field.placeholder.empty() ? SafeHtml() : html(" placeholder=\"{}\"", field.placeholder);
  const SafeHtml invalid =
      view.errors.contains(std::string(field.key)) ? html(" aria-invalid=\"true\"") : SafeHtml();
  const SafeHtml number = field.kind == InputKind::number
                              ? html(" min=\"0\" step=\"1\" inputmode=\"numeric\"")
                              : SafeHtml();
  const SafeHtml input = html(
      "<input id=\"{}\" name=\"{}\" type=\"{}\" value=\"{}\"{}{}{} spellcheck=\"false\" "
      "autocomplete=\"off\" autocapitalize=\"off\">",
      id, field.key, inputType(field.kind), view.settings.get(field.key), placeholder, number,
      invalid);
  if (field.kind != InputKind::secret) return input;
  return html(
      "<span class=\"secret\">{}<button type=\"button\" class=\"show\" id=\"{}\" "
      "data-action=\"show-secret\" data-field=\"{}\" aria-controls=\"{}\">Show</button></span>",
      input, showButtonId(field.key), field.key, id);
}

}  // namespace

SafeHtml navMarks(bool unsaved, bool configured) {
  return html(
      "{}{}",
      unsaved ? html("<span class=\"nav-unsaved\" title=\"Unsaved changes\">\u2022</span>")
              : SafeHtml(),
      configured ? html("<span class=\"nav-on\" title=\"Configured\">\u2713</span>") : SafeHtml());
}

std::string navMarksId(std::string_view page) {
  return fmt::format("nav-marks-{}", page);
}

SafeHtml settingsPageMarkup(const SettingsView& view) {
  const auto panel = panels().find(view.page->id);
  const SafeHtml body = panel == panels().end() ? SafeHtml() : panel->second(view);
  return html(
      "{}<div class=\"settings\">{}<div class=\"settings-panel\" id=\"settings-panel\" "
      "data-page=\"{}\">{}</div></div>",
      headerMarkup(), navMarkup(view), view.page->id, body);
}

SafeHtml settingsForm(const SafeHtml& body) {
  return html(
      "<form id=\"{}\" autocomplete=\"off\" novalidate>{}"
      "<div class=\"form-bar\"><button type=\"submit\" class=\"primary\" id=\"settings-save\">"
      "Save</button><span class=\"result\" id=\"{}\" role=\"status\"></span></div></form>",
      kSettingsForm, body, kSettingsResult);
}

SafeHtml settingField(const SettingsView& view, std::string_view key) {
  const FieldSpec& field = fieldSpec(key);
  const std::string id = fieldId(key);
  const auto error = view.errors.find(std::string(key));
  SafeHtml below;
  if (error != view.errors.end()) {
    below = html("<span class=\"message\" id=\"{}-message\">{}</span>", id, error->second);
  } else if (view.lockedSecrets.contains(std::string(key))) {
    below = html("<span class=\"hint locked\" id=\"{}-locked\">{}</span>", id, kSecretLockedText);
  } else if (!field.hint.empty()) {
    below = html("<span class=\"hint\">{}</span>", field.hint);
  }
  return html("<div class=\"field{}\" id=\"{}-field\"><label for=\"{}\">{}</label>{}{}</div>",
              error != view.errors.end() ? html(" invalid") : SafeHtml(), id, id, field.label,
              inputMarkup(view, field), below);
}

SafeHtml settingFields(const SettingsView& view, std::initializer_list<std::string_view> keys) {
  std::vector<SafeHtml> fields;
  for (const std::string_view key : keys) fields.push_back(settingField(view, key));
  return html("{}", fields);
}

SafeHtml sourceHeading(const SettingsView& view, std::string_view source,
                       std::string_view heading) {
  const bool configured = store::isSourceConfigured(source, view.saved);
  // A token behind a locked keyring may well be there: not "not configured".
  const bool locked = std::ranges::any_of(view.lockedSecrets, [&](const std::string& key) {
    const SettingsSubPage* page = pageOfField(key);
    return (page && page->source == source) ||
           (key == collect::teams::TeamsGraphAuth::kTokenKey && source == "teams");
  });
  SafeHtml badge = html("<span class=\"badge\">not configured, skipped when collecting</span>");
  if (configured) {
    badge = html("<span class=\"badge on\">configured</span>");
  } else if (locked) {
    badge = html("<span class=\"badge\">keyring locked</span>");
  }
  return html("<h2>{}{}</h2>", heading, badge);
}

SafeHtml testRow(std::string_view source) {
  return html(
      "<div class=\"row\"><button type=\"button\" class=\"test\" id=\"{}\" "
      "data-action=\"test-connection\" data-source=\"{}\">Test connection</button>"
      "<span class=\"result\" id=\"{}\" data-result=\"{}\" role=\"status\"></span></div>",
      testButtonId(source), source, testResultId(source), source);
}

std::string testResultId(std::string_view source) {
  return fmt::format("test-result-{}", source);
}

std::string testButtonId(std::string_view source) {
  return fmt::format("test-{}", source);
}

std::string showButtonId(std::string_view key) {
  return fieldId(key) + "-show";
}

}  // namespace vetrolog::ui::settings
