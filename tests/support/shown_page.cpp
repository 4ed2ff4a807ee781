#include "support/shown_page.h"

#include <sstream>
#include <utility>
#include <vector>

namespace vetrolog::test {
namespace {

struct Element {
  std::string openTag;  // "<span class=... id=...>"
  std::string inner;
};

// The element with that id in the markup: its opening tag and what lies
// between it and its matching closing tag.
std::optional<Element> findElement(const std::string& markup, std::string_view id) {
  const std::string needle = " id=\"" + std::string(id) + "\"";
  const std::size_t at = markup.find(needle);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t open = markup.rfind('<', at);
  const std::size_t openEnd = markup.find('>', at);
  if (open == std::string::npos || openEnd == std::string::npos) return std::nullopt;
  std::size_t nameEnd = open + 1;
  while (nameEnd < markup.size() && std::isalnum(static_cast<unsigned char>(markup[nameEnd]))) {
    ++nameEnd;
  }
  const std::string name = markup.substr(open + 1, nameEnd - open - 1);
  Element element{markup.substr(open, openEnd - open + 1), {}};
  if (name == "input" || name == "img") return element;
  int depth = 1;
  std::size_t pos = openEnd + 1;
  while (depth > 0) {
    const std::size_t next = markup.find('<', pos);
    if (next == std::string::npos) return std::nullopt;
    const bool closing = markup.compare(next, name.size() + 2, "</" + name) == 0;
    const bool opening = markup.compare(next, name.size() + 1, "<" + name) == 0 &&
                         (next + name.size() + 1 < markup.size()) &&
                         !std::isalnum(static_cast<unsigned char>(markup[next + name.size() + 1]));
    if (closing && --depth == 0) {
      element.inner = markup.substr(openEnd + 1, next - openEnd - 1);
      return element;
    }
    if (opening) ++depth;
    pos = next + 1;
  }
  return std::nullopt;
}

std::optional<std::string> attributeOf(const std::string& tag, std::string_view name) {
  const std::string needle = " " + std::string(name);
  for (std::size_t at = tag.find(needle); at != std::string::npos; at = tag.find(needle, at + 1)) {
    const std::size_t after = at + needle.size();
    if (after >= tag.size()) break;
    if (tag[after] == '=') {
      const std::size_t end = tag.find('"', after + 2);
      return textOfMarkup(tag.substr(after + 2, end - after - 2));
    }
    if (tag[after] == ' ' || tag[after] == '>') return std::string();
  }
  return std::nullopt;
}

}  // namespace

std::string textOfMarkup(std::string_view markup) {
  std::string out;
  bool inTag = false;
  for (const char c : markup) {
    if (c == '<') {
      inTag = true;
    } else if (c == '>') {
      inTag = false;
    } else if (!inTag) {
      out.push_back(c);
    }
  }
  for (const auto& [entity, plain] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#039;", "'"}, {"&amp;", "&"}}) {
    for (std::size_t at = out.find(entity); at != std::string::npos;
         at = out.find(entity, at + plain.size())) {
      out.replace(at, entity.size(), plain);
    }
  }
  return out;
}

std::size_t ShownPage::lastRender() const {
  const auto& commands = view_.commands();
  for (std::size_t i = commands.size(); i > 0; --i) {
    const core::Json& c = commands[i - 1];
    if (c.value("type", "") == "html" && c.value("id", "") == root_) return i - 1;
  }
  return commands.size();
}

std::string ShownPage::markup() const {
  return view_.html(root_).value_or("");
}

std::optional<std::string> ShownPage::inner(std::string_view id) const {
  const std::string page = markup();
  std::optional<Element> element = findElement(page, id);
  if (!element) return std::nullopt;
  std::optional<std::string> content = element->inner;
  const auto& commands = view_.commands();
  for (std::size_t i = lastRender() + 1; i < commands.size(); ++i) {
    const core::Json& c = commands[i];
    if (c.value("type", "") == "html" && c.value("id", "") == id) content = c.value("html", "");
    if (c.value("type", "") == "append" && c.value("id", "") == id) {
      if (!content->empty()) *content += "\n";
      *content += "<span class=\"line\">" + c.value("text", "") + "</span>";
    }
  }
  return content;
}

std::optional<std::string> ShownPage::text(std::string_view id) const {
  const std::optional<std::string> content = inner(id);
  if (!content) return std::nullopt;
  return textOfMarkup(*content);
}

std::optional<std::string> ShownPage::attribute(std::string_view id, std::string_view name) const {
  const std::optional<Element> element = findElement(markup(), id);
  if (!element) return std::nullopt;
  std::optional<std::string> value = attributeOf(element->openTag, name);
  const auto& commands = view_.commands();
  for (std::size_t i = lastRender() + 1; i < commands.size(); ++i) {
    const core::Json& c = commands[i];
    if (c.value("type", "") != "attr" || c.value("id", "") != id || c.value("name", "") != name) {
      continue;
    }
    if (c["value"].is_null()) {
      value.reset();
    } else {
      value = c["value"].get<std::string>();
    }
  }
  return value;
}

bool ShownPage::hasClass(std::string_view id, std::string_view name) const {
  const std::optional<Element> element = findElement(markup(), id);
  if (!element) return false;
  bool on = false;
  std::istringstream classes(attributeOf(element->openTag, "class").value_or(""));
  for (std::string word; classes >> word;) on = on || word == name;
  const auto& commands = view_.commands();
  for (std::size_t i = lastRender() + 1; i < commands.size(); ++i) {
    const core::Json& c = commands[i];
    if (c.value("type", "") == "class" && c.value("id", "") == id && c.value("name", "") == name) {
      on = c.value("on", false);
    }
  }
  return on;
}

}  // namespace vetrolog::test
