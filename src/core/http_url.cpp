#include "core/http_url.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "core/text.h"

namespace vetrolog::core {
namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

bool isAsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}
char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerAscii(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), asciiLower);
  return lowered;
}

void appendEscaped(std::string& out, unsigned char byte) {
  out += '%';
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}

// Percent-encodes the bytes that may not stand in that part of an address as
// they are: controls, blanks, non-ASCII bytes and the part's own extra set.
std::string escapeBytes(std::string_view text, std::string_view extra) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || extra.find(c) != std::string_view::npos) {
      appendEscaped(out, byte);
    } else {
      out += c;
    }
  }
  return out;
}

int hexValue(char c) {
  if (isAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string formDecodeComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
               hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

void formEncodeComponent(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (isAsciiAlpha(c) || isAsciiDigit(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      appendEscaped(out, static_cast<unsigned char>(c));
    }
  }
}

std::string_view defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

std::string_view trimmed(std::string_view text) {
  const auto isSpace = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string QueryValue::text() const {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<T, std::string>) {
          return value;
        } else if constexpr (std::is_same_v<T, bool>) {
          return value ? "true" : "false";
        } else {
          return fmt::format("{}", value);
        }
      },
      value_);
}

std::string formEncode(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    formEncodeComponent(out, name);
    out += '=';
    formEncodeComponent(out, value);
  }
  return out;
}

FormFields formDecode(std::string_view query) {
  FormFields fields;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) {
      fields.emplace_back(formDecodeComponent(pair), "");
    } else {
      fields.emplace_back(formDecodeComponent(pair.substr(0, eq)),
                          formDecodeComponent(pair.substr(eq + 1)));
    }
  }
  return fields;
}

std::optional<Url> Url::parse(std::string_view text) {
  text = trimmed(text);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAsciiAlpha(text[0])) return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  const bool schemeOk = std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return isAsciiAlpha(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.';
  });
  if (!schemeOk || text.substr(colon + 1, 2) != "//") return std::nullopt;

  Url url;
  url.scheme_ = lowerAscii(scheme);
  std::string_view rest = text.substr(colon + 3);

  const auto authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  rest = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);

  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.userInfo_ = escapeBytes(authority.substr(0, at), "\"<>`#?{}/[]^|\\");
    authority = authority.substr(at + 1);
  }
  std::string_view hostName = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    hostName = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const auto portColon = authority.rfind(':'); portColon != std::string_view::npos) {
    hostName = authority.substr(0, portColon);
    port = authority.substr(portColon + 1);
  }
  if (hostName.starts_with('[')) {
    const std::string_view inside = hostName.substr(1, hostName.size() - 2);
    const bool ipv6 = !inside.empty() && std::all_of(inside.begin(), inside.end(), [](char c) {
      return isAsciiDigit(c) || (asciiLower(c) >= 'a' && asciiLower(c) <= 'f') || c == ':' ||
             c == '.';
    });
    if (!ipv6) return std::nullopt;
  } else {
    constexpr std::string_view kForbiddenInHost = "#%/:<>?@[\\]^|";
    const bool bad = std::any_of(hostName.begin(), hostName.end(), [&](char c) {
      return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F ||
             kForbiddenInHost.find(c) != std::string_view::npos;
    });
    if (bad) return std::nullopt;
  }
  if (hostName.empty() && url.scheme_ != "file") return std::nullopt;
  if (!port.empty()) {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), isAsciiDigit) ||
        std::stoi(std::string(port)) > 65535) {
      return std::nullopt;
    }
    const std::string number = std::to_string(std::stoi(std::string(port)));
    if (number != defaultPort(url.scheme_)) url.port_ = number;
  }
  url.hostName_ = lowerAscii(hostName);

  const auto fragmentStart = rest.find('#');
  if (fragmentStart != std::string_view::npos) {
    url.fragment_ = escapeBytes(rest.substr(fragmentStart + 1), "\"<>`");
    rest = rest.substr(0, fragmentStart);
  }
  const auto queryStart = rest.find('?');
  if (queryStart != std::string_view::npos) {
    url.query_ = escapeBytes(rest.substr(queryStart + 1), "\"#<>'");
    rest = rest.substr(0, queryStart);
  }
  url.path_ = rest.empty() ? "/" : escapeBytes(rest, "\"#<>?`{}");
  return url;
}

std::string Url::host() const {
  return port_.empty() ? hostName_ : hostName_ + ":" + port_;
}

void Url::setQueryParameter(std::string_view name, std::string_view value) {
  FormFields fields = formDecode(query_.value_or(""));
  const auto first = std::find_if(fields.begin(), fields.end(),
                                  [&](const auto& field) { return field.first == name; });
  if (first == fields.end()) {
    fields.emplace_back(std::string(name), std::string(value));
  } else {
    first->second = std::string(value);
    fields.erase(std::remove_if(std::next(first), fields.end(),
                                [&](const auto& field) { return field.first == name; }),
                 fields.end());
  }
  query_ = formEncode(fields);
}

std::string Url::text() const {
  std::string out = scheme_ + "://";
  if (!userInfo_.empty()) out += userInfo_ + "@";
  out += host();
  out += path_;
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string hostOf(std::string_view address) {
  if (const auto url = Url::parse(address)) return url->host();
  const auto start = address.find("://");
  if (start == std::string_view::npos) return {};
  std::string_view authority = address.substr(start + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  return std::string(authority);
}

std::string trimAddress(std::string_view address) {
  std::string base = trim(address);
  while (base.ends_with('/')) base.pop_back();
  return base;
}

std::string buildUrl(std::string_view baseUrl, std::string_view path, const Query& query) {
  std::string address;
  if (startsWithIgnoringCase(path, "http://") || startsWithIgnoringCase(path, "https://")) {
    address = path;
  } else {
    while (baseUrl.ends_with('/')) baseUrl.remove_suffix(1);
    address = std::string(baseUrl) + std::string(path);
  }
  auto url = Url::parse(address);
  if (!url) {
    // The address itself stays out of the message: calendar links carry secrets.
    throw std::runtime_error(
        "Not a valid web address: it must begin with http:// or https:// and name a host.");
  }
  for (const auto& [name, value] : query) {
    if (!value.isNone()) url->setQueryParameter(name, value.text());
  }
  return url->text();
}

std::string percentEncode(std::string_view text, std::string_view keep) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const bool plain = isAsciiAlpha(c) || isAsciiDigit(c) ||
                       std::string_view("-._~").find(c) != std::string_view::npos ||
                       keep.find(c) != std::string_view::npos;
    if (plain) {
      out += c;
    } else {
      appendEscaped(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

}  // namespace vetrolog::core
