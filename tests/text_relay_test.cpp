#include "core/text_relay.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vetrolog::core {
namespace {

// Two readers wait for texts that the writer makes meanwhile, among them
// empty ones and ones longer than a block of copies, and for one past the
// last, which the close ends.
TEST(TextRelayTest, ReadersGetEachTextAsWrittenAndNoneAfterTheClose) {
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) {
    texts.push_back(i % 50 == 7 ? std::string(100 * 1024 + i, 'a' + i % 26)
                                : std::string(static_cast<std::size_t>(i % 4), 'x') +
                                      std::to_string(i) + (i % 9 == 0 ? std::string() : "\n"));
  }
  texts[10].clear();
  TextRelay relay(texts.size() + 5);
  std::vector<std::string> odd;
  std::vector<std::string> even;
  bool oddSawTheEnd = false;
  std::thread oddReader([&] {
    for (std::size_t place = 1;; place += 2) {
      const std::optional<std::string_view> text = relay.at(place);
      if (!text) {
        oddSawTheEnd = place == texts.size() + 1;
        return;
      }
      odd.emplace_back(*text);
    }
  });
  std::thread evenReader([&] {
    for (std::size_t place = 0; place < texts.size(); place += 2) {
      even.emplace_back(relay.at(place).value_or("<none>"));
    }
  });
  for (const std::string& text : texts) ASSERT_TRUE(relay.add(text));
  relay.close();
  oddReader.join();
  evenReader.join();
  ASSERT_EQ(odd.size() + even.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(i % 2 ? odd[i / 2] : even[i / 2], texts[i]) << i;
  }
  EXPECT_TRUE(oddSawTheEnd);
  EXPECT_EQ(relay.size(), texts.size());
}

TEST(TextRelayTest, AFullRelayTakesNoMoreTexts) {
  TextRelay relay(2);
  EXPECT_TRUE(relay.add("one"));
  EXPECT_TRUE(relay.add(""));
  EXPECT_FALSE(relay.add("three"));
  relay.close();
  EXPECT_EQ(relay.at(0), "one");
  EXPECT_EQ(relay.at(1), "");
  EXPECT_EQ(relay.at(2), std::nullopt);
  EXPECT_EQ(relay.size(), 2U);
}

}  // namespace
}  // namespace vetrolog::core
