#include "ui/settings_page.h"

#include <algorithm>
#include <array>
#include <vector>

#include "ui/html.h"

namespace vetrolog::ui {
namespace {

constexpr std::array<SettingsSubPage, 8> kPages{{
    {"general", "General"},
    {"github", "GitHub"},
    {"gitlab", "GitLab"},
    {"jira", "Jira"},
    {"teams", "Teams"},
    {"updates", "Updates"},
    {"backfill", "Backfill History"},
    {"database", "Database"},
}};

}  // namespace

std::span<const SettingsSubPage> settingsPages() {
  return kPages;
}

const SettingsSubPage& settingsPageFor(const std::optional<std::string>& id) {
  const auto found = std::find_if(kPages.begin(), kPages.end(), [&](const SettingsSubPage& page) {
    return id && page.id == *id;
  });
  return found == kPages.end() ? kPages.front() : *found;
}

void SettingsPage::load(const std::optional<std::string>& id, LoadDone done) {
  const SettingsSubPage& page = settingsPageFor(id);
  done(PageLoad::ready([this, &page](View& view, const std::string& root) {
    std::vector<SafeHtml> links;
    for (const SettingsSubPage& entry : kPages) {
      links.push_back(html("<a href=\"#/settings/{}\"{}>{}</a>", entry.id,
                           entry.id == page.id ? html(" aria-current=\"page\"") : SafeHtml(),
                           entry.label));
    }
    view.apply(command::html(
        root, html("<header class=\"page-header\">"
                   "<a class=\"brand\" href=\"#/\" title=\"Back to the stand-up day\">"
                   "<img src=\"/logo.png\" width=\"28\" height=\"28\" alt=\"\">Vetrolog</a>"
                   "<h1>Settings</h1></header>"
                   "<div class=\"settings\"><nav class=\"settings-nav\">{}</nav>"
                   "<section class=\"settings-page\" data-page=\"{}\"><h2>{}</h2></section></div>",
                   links, page.id, page.label)
                  .str()));
    current_ = std::string(page.id);
  }));
}

bool SettingsPage::handle(const PageEvent&) {
  // The sub-pages have no controls of their own yet.
  return false;
}

}  // namespace vetrolog::ui
