#include "ui/notices.h"

namespace vetrolog::ui {

void showToast(View& view, const std::string& message, bool info) {
  view.apply(command::toast(message, info));
}

SafeHtml noticeParagraph(std::string_view prefix, std::string_view message) {
  return html("<p class=\"notice\">{}{}</p>", prefix, message);
}

std::string messageOf(const std::exception_ptr& error) {
  if (!error) return "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& exception) {
    return exception.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text ? text : "unknown error";
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace vetrolog::ui
