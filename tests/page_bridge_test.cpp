#include "shell/page_bridge.h"

#include <gtest/gtest.h>

#include "shell/glib_ptr.h"
#include "ui/view.h"

namespace vetrolog::shell {
namespace {

TEST(PageBridge, SplicesCommandsAsAsciiJsonLiterals) {
  const std::string hostile =
      "</script><script>alert(1)</script> \"); alert(2); (\" \\ ' ` ${x} \u2028\u2029 é 😀";
  const core::Json command = ui::command::html("app", hostile);
  const std::string script = commandScript(command);

  const std::string prefix = "window.__vetrolog.apply(";
  const std::string suffix = ");";
  ASSERT_EQ(script.rfind(prefix, 0), 0U);
  ASSERT_EQ(script.substr(script.size() - suffix.size()), suffix);
  const std::string literal =
      script.substr(prefix.size(), script.size() - prefix.size() - suffix.size());
  for (const unsigned char c : literal) EXPECT_LT(c, 0x80) << script;
  EXPECT_EQ(core::Json::parse(literal), command);
}

TEST(PageBridge, BrokenUtf8IsReplacedNotThrown) {
  const core::Json command = ui::command::toast(std::string("bad \xff\xfe byte"), false);
  const std::string script = commandScript(command);
  const std::string literal = script.substr(24, script.size() - 26);
  EXPECT_EQ(core::Json::parse(literal).at("message"), "bad \ufffd\ufffd byte");
}

// The markup of an "html" command travels as a function argument, as it is;
// a stray byte in it is replaced, not refused.
TEST(PageBridge, HtmlCommandsPassTheirMarkupAsValidUtf8Arguments) {
  const std::string markup = "<td title=\"\\\" '\">\u2192 </script> \u2028 \xff\xfe 😀</td>";
  const GVariantPtr held(g_variant_ref_sink(htmlCommandArguments("later-rows", markup)));
  GVariant* arguments = held.get();
  ASSERT_TRUE(g_variant_is_of_type(arguments, G_VARIANT_TYPE_VARDICT));
  EXPECT_EQ(g_variant_n_children(arguments), 2U);
  const char* id = nullptr;
  const char* html = nullptr;
  EXPECT_TRUE(g_variant_lookup(arguments, "id", "&s", &id));
  EXPECT_TRUE(g_variant_lookup(arguments, "html", "&s", &html));
  EXPECT_STREQ(id, "later-rows");
  EXPECT_STREQ(html, "<td title=\"\\\" '\">\u2192 </script> \u2028 \ufffd\ufffd 😀</td>");
}

}  // namespace
}  // namespace vetrolog::shell
