#include "ui/notices.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/recording_view.h"
#include "ui/elements.h"
#include "ui/page_event.h"

namespace vetrolog::ui {
namespace {

using core::Json;

TEST(Notices, ShowToastSendsTheNoticeWithItsKind) {
  test::RecordingView view;
  showToast(view, "Could not save the highlight, please retry.");
  showToast(view, "Copied.", true);
  EXPECT_EQ(view.commands(),
            (std::vector<Json>{{{"type", "toast"},
                                {"message", "Could not save the highlight, please retry."},
                                {"info", false}},
                               {{"type", "toast"}, {"message", "Copied."}, {"info", true}}}));
}

TEST(Notices, NoticeParagraphEscapesTheMessage) {
  EXPECT_EQ(noticeParagraph("Something went wrong: ", "<x>").str(),
            "<p class=\"notice\">Something went wrong: &lt;x&gt;</p>");
}

TEST(Elements, RequiresSkeletonElements) {
  EXPECT_EQ(requireElement("app"), "app");
  EXPECT_EQ(requireElement("toast"), "toast");
  try {
    requireElement("job-status");
    FAIL() << "an element outside the skeleton was accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "#job-status is missing from the page");
  }
  EXPECT_EQ(missingElementId("#job-status is missing from the page"), "job-status");
  EXPECT_EQ(missingElementId("# is missing from the page"), std::nullopt);
  EXPECT_EQ(missingElementId("app is missing from the page"), std::nullopt);
  EXPECT_EQ(missingElementId("TypeError: x is undefined"), std::nullopt);
}

TEST(PageEvents, ReadsEachKindAndRefusesWrongFields) {
  const auto action = readPageEvent(
      Json::parse(R"({"type":"action","action":"edit","data":{"ids":"1,2"},"id":"e1"})"));
  ASSERT_TRUE(action && std::holds_alternative<ActionEvent>(*action));
  EXPECT_EQ(std::get<ActionEvent>(*action).data.at("ids"), "1,2");
  EXPECT_EQ(std::get<ActionEvent>(*action).id, "e1");

  const auto key =
      readPageEvent(Json::parse(R"({"type":"key","key":"ArrowLeft","target":"body","alt":true})"));
  ASSERT_TRUE(key && std::holds_alternative<KeyEvent>(*key));
  EXPECT_TRUE(std::get<KeyEvent>(*key).alt);
  EXPECT_FALSE(std::get<KeyEvent>(*key).ctrl);

  const auto submit = readPageEvent(Json::parse(
      R"({"type":"submit","form":"collect-form","fields":{"from":"2025-10-01"},"submitter":"collect-run"})"));
  ASSERT_TRUE(submit && std::holds_alternative<SubmitEvent>(*submit));
  EXPECT_EQ(std::get<SubmitEvent>(*submit).fields.at("from"), "2025-10-01");

  const auto input = readPageEvent(
      Json::parse(R"({"type":"input","id":"day-picker","name":"day","value":"2025-10-02"})"));
  ASSERT_TRUE(input && std::holds_alternative<InputEvent>(*input));
  EXPECT_EQ(std::get<InputEvent>(*input).value, "2025-10-02");

  const auto closed = readPageEvent(Json::parse(R"({"type":"dialogclose","id":"manual-dialog"})"));
  ASSERT_TRUE(closed && std::holds_alternative<DialogCloseEvent>(*closed));

  EXPECT_EQ(readPageEvent(Json::parse(R"({"type":"ready"})")), std::nullopt);
  for (const char* bad : {R"({"type":"action","action":""})", R"({"type":"input","value":3})",
                          R"({"type":"submit","form":"f","fields":[]})", R"({"type":"key"})",
                          R"({"type":"dialogclose"})", R"([])"}) {
    EXPECT_THROW(readPageEvent(Json::parse(bad)), std::runtime_error) << bad;
  }
}

}  // namespace
}  // namespace vetrolog::ui
