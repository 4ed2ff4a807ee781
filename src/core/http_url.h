#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vetrolog::core {

// The value of one query parameter. None (std::nullopt, or an empty optional)
// leaves the parameter out; numbers are written in decimal and booleans as
// "true" and "false".
class QueryValue {
 public:
  QueryValue(std::nullopt_t) {}
  QueryValue(std::string text) : value_(std::move(text)) {}
  QueryValue(std::string_view text) : value_(std::string(text)) {}
  QueryValue(const char* text) : value_(std::string(text)) {}
  QueryValue(bool flag) : value_(flag) {}
  QueryValue(double number) : value_(number) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) QueryValue(T number)
      : value_(static_cast<std::int64_t>(number)) {}
  template <typename T>
  QueryValue(const std::optional<T>& maybe) {
    if (maybe) *this = QueryValue(*maybe);
  }

  bool isNone() const { return std::holds_alternative<std::monostate>(value_); }
  // The text sent for the value; empty for none.
  std::string text() const;

 private:
  std::variant<std::monostate, std::string, std::int64_t, double, bool> value_;
};

struct QueryParam {
  std::string name;
  QueryValue value;
};
using Query = std::vector<QueryParam>;

// Name and value pairs in their order, as a form body or a query sends them.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// The form encoding of name=value pairs: pairs joined by "&", blanks as "+",
// everything but letters, digits and "*-._" percent-encoded as UTF-8 bytes.
std::string formEncode(const FormFields& fields);
// The reverse: "+" becomes a blank and percent escapes are decoded.
FormFields formDecode(std::string_view query);

// Percent-encoding of every byte but the unreserved ones ("-._~", letters,
// digits) and those in `keep`: a path segment is percentEncode(segment), a
// path of segments percentEncode(path, "/").
std::string percentEncode(std::string_view text, std::string_view keep = {});

// An absolute address split into its parts, in a normalised form: scheme and
// host in lower case, the scheme's default port dropped, an empty path as "/",
// characters that may not appear in an address percent-encoded.
class Url {
 public:
  // None when the text is not an absolute address with "//" and a host.
  static std::optional<Url> parse(std::string_view text);

  const std::string& scheme() const { return scheme_; }
  // The host with the port when the address names one ("example.com:8080").
  std::string host() const;
  const std::string& path() const { return path_; }
  // The query without its "?"; none when the address has no "?".
  const std::optional<std::string>& query() const { return query_; }

  // Sets the parameter, replacing every parameter of that name; the whole
  // query is then written in the form encoding.
  void setQueryParameter(std::string_view name, std::string_view value);

  std::string text() const;

 private:
  std::string scheme_;
  std::string userInfo_;
  std::string hostName_;
  std::string port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The host part of an address with its port when it names one; when the text
// does not parse, the text between "://" and the path, or empty.
std::string hostOf(std::string_view address);

// A base address as a user typed it: trimmed, without trailing "/" characters.
std::string trimAddress(std::string_view address);

// The address of `path` under `baseUrl` with the query parameters set. A path
// that begins with "http://" or "https://" (in any case) is the whole address.
// Parameters whose value is none are skipped; when none is set the address
// keeps its own query as given. Throws std::runtime_error for an address that
// does not parse.
std::string buildUrl(std::string_view baseUrl, std::string_view path, const Query& query = {});

}  // namespace vetrolog::core
