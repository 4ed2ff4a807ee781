/*
 * Feeds hand-built events of one day to buildDigest and compares the sections, lines and meetings
 * that come back. The first tests call the text helpers on their own, because cleaned titles,
 * scopes and durations shape the lines checked later. The others pass events with optional
 * DigestInputs, which carry the ticket titles and the history of commit titles that topics are
 * learned from. Two tests read those inputs from a migrated database in a temporary directory, one
 * through the cache and one directly. Expected lines are mostly whole strings, so a change of
 * wording, order or grouping shows up here.
 */
#include "ui/day_digest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "core/time.h"
#include "store/database.h"
#include "store/migrations.h"
#include "support/stored_events.h"
#include "support/temp_dir.h"
#include "ui/digest_inputs_cache.h"
#include "ui/digest_text.h"

namespace vetrolog::ui {
namespace {

using collect::StoredEvent;
using test::EventFixture;

// The one line of a digest made of one piece of work.
SummaryLine onlyLine(const DayDigest& digest) {
  // The ASSERT macros return without a value, so they cannot be used in a function that returns a
  // SummaryLine. The sizes are therefore tested again in a plain condition before indexing. On a
  // wrong count the test is marked as failed and the caller goes on with an empty line instead of
  // reading past the end.
  EXPECT_EQ(digest.sections.size(), 1u);
  if (digest.sections.size() != 1 || digest.sections[0].lines.size() != 1) {
    ADD_FAILURE() << "expected exactly one line";
    return {};
  }
  return digest.sections[0].lines[0];
}

// The phrases of the one line of the digest.
std::string phrasesOf(const std::vector<StoredEvent>& events, const DigestInputs& inputs = {}) {
  // The cut has to fall on the first ": ", since the phrases can hold one themselves, as in "1
  // commit on the main branch, review: approved". The events must form one group, or onlyLine
  // reports a failure.
  return core::textAfter(onlyLine(buildDigest(events, inputs)).text, ": ");
}

// Keeps the order of the sections, with std::nullopt in the place of a section that has no topic,
// so order and missing topics can be compared in one go.
std::vector<std::optional<std::string>> topicsOf(const DayDigest& digest) {
  std::vector<std::optional<std::string>> topics;
  for (const DigestSection& section : digest.sections) topics.push_back(section.topic);
  return topics;
}

TEST(DigestText, CleanTitleDropsWhatSaysNothingAboutTheWork) {
  // The first case goes through several steps: "!12 " goes, then "feat(api)!:", then "[WIP]", then
  // "P2" with the dash left hanging before it. A type that stands behind a ticket key stays, so
  // "KOMB-7 fix: login" keeps "fix:". A priority is P with a single digit as a word of its own,
  // which is why P12 and P9x survive. Bytes that are not valid UTF-8 must pass through unchanged,
  // and a title may end up empty, as "P1" does.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"!12 feat(api)!: [WIP] Add export - P2", "Add export"},
      {"KOMB-7: Fix login", "Fix login"},
      {"KOMB-7 fix: login", "fix: login"},
      {"Draft: WIP: Add export", "Add export"},
      {"#41 KOMB-7 Fix login", "Fix login"},
      {"  Fix   the\tlogin\n page  ", "Fix the login page"},
      {"Fix P1 crash", "Fix crash"},
      {"MP3 player for P12", "MP3 player for P12"},
      {"[ui] Button [a11y] colours", "Button colours"},
      {"\u00fcber: no ASCII type", "\u00fcber: no ASCII type"},
      {"komb-7: lower-case keys stay", "komb-7: lower-case keys stay"},
      {"\xff fix: [x] bad \xfe bytes", "\xff fix: bad \xfe bytes"},
      // Each step where its pattern may or may not apply.
      {"\u00a0feat: after a wide space", "after a wide space"},
      {"\u3000KOMB-7: Fix login", "Fix login"},
      {"\u2003#12 Fix login", "Fix login"},
      {" x: y", "y"},
      {"1feat: digits first", "1feat: digits first"},
      {"(feat): a bracket first", "(feat): a bracket first"},
      {"!12no space", "!12no space"},
      {"KOMB 7: no dash", "KOMB 7: no dash"},
      {"Fix P crash in P9x", "Fix P crash in P9x"},
      {"P1", ""},
      {"Fix ]crash[", "Fix ]crash["},
      {"Fix [crash", "Fix [crash"},
      {"", ""},
  };
  // The title is streamed into the message because the loop runs on after a failure and the line
  // number is the same for each case.
  for (const auto& [title, expected] : cases) EXPECT_EQ(cleanTitle(title), expected) << title;
}

TEST(DigestText, TitlePrefixScopeAndLabel) {
  // The prefix is the first three words in lower case, taken after the commit type is gone. It
  // exists only if a fourth word follows: "Export of csv" has three words and gives nothing, so a
  // short title cannot be its own prefix.
  EXPECT_EQ(titlePrefix("Export of CSV files"), "export of csv");
  EXPECT_EQ(titlePrefix("feat: Export of csv files"), "export of csv");
  EXPECT_EQ(titlePrefix("Export of csv"), std::nullopt);
  EXPECT_EQ(titlePrefix("  "), std::nullopt);

  // The scope runs to the first closing bracket, is trimmed, and must be followed by ":" or "!:".
  // A letter is raised at the start and after a hyphen, slash, bracket or line break, but not
  // after an apostrophe or a dot, hence "O'neil.v2". The literal with \x1c is split in two because
  // a hex escape takes as many hex digits as follow, and the "fea" of "feat" would be read as part
  // of it.
  const std::vector<std::pair<std::string, std::optional<std::string>>> scopes = {
      {"feat(billing-api): x", "Billing-Api"},
      {"fix(ui/ux)!: y", "Ui/Ux"},
      {"  chore( DEPS ): bump", "Deps"},
      {"fix(o'neil.v2): z", "O'neil.v2"},
      {"feat(): empty", std::nullopt},
      {"feat(  ): blank", std::nullopt},
      {"feat: none", std::nullopt},
      {"Merge (billing): a blank before the scope", std::nullopt},
      // Read without the pattern when ASCII: each way the shape can fail.
      {"feat(a)x: after the bracket", std::nullopt},
      {"feat(a)!x: after the sign", std::nullopt},
      {"feat(a: never closed", std::nullopt},
      {"feat(a)", std::nullopt},
      {"(a): no type", std::nullopt},
      {"fe-at(a): not a word", std::nullopt},
      {"feat_2(a(b): nested", "A(B"},
      {"feat(line\nbreak): z", "Line\nBreak"},
      {"\x1c"
       "feat(a): not white space",
       std::nullopt},
      // Other characters go to the pattern.
      {"\u00a0\u3000feat(api): spaces", "Api"},
      {"feat(\u00e9cole): z", "\u00c9cole"},
      {"feat(\xff): a stray byte", std::nullopt},
      {"f\u00e9at(api): letters", std::nullopt},
  };
  for (const auto& [title, scope] : scopes) EXPECT_EQ(commitScope(title), scope) << title;

  // Runs of white space become one blank and the ends are trimmed. The control characters \x1c,
  // \x1f and \x7f do not count as white space and stay, while the no-break space, the line
  // separator and the ideographic space do count.
  EXPECT_EQ(labelText(" a\n\n  b\tc "), "a b c");
  EXPECT_EQ(labelText("\r\x0b\x0c\t "), "");
  EXPECT_EQ(labelText("a\x1c\x7f  \x1f b"), "a\x1c\x7f \x1f b");
  EXPECT_EQ(labelText("a\u00a0\u2028 b\u3000"), "a b");
  // The cut keeps 160 characters and then adds the ellipsis, so the result is 161 characters long.
  // At exactly which length cutting begins is not pinned down by this case.
  EXPECT_EQ(labelText(std::string(200, 'x')), std::string(160, 'x') + "\u2026");
}

TEST(DigestText, WholeWordsAreCaseBlindAndUnicodeAware) {
  EXPECT_TRUE(containsWholeWord("Fix the BILLING-API timeout", "Billing-Api"));
  EXPECT_TRUE(containsWholeWord("api", "Api"));
  EXPECT_FALSE(containsWholeWord("Rapid fix", "Api"));
  EXPECT_FALSE(containsWholeWord("api_v2 fix", "Api"));
  EXPECT_FALSE(containsWholeWord("Api\u00f1ata", "Api"));
  EXPECT_FALSE(containsWholeWord("\u00e9api", "Api"));
  EXPECT_TRUE(containsWholeWord("rapid api", "Api")) << "a later occurrence counts";
}

TEST(DigestText, MeetingDuration) {
  EventFixture f;
  const auto duration = [&](std::optional<std::string> end) {
    return meetingDuration(
        f.event({.type = "meeting", .at = "2025-10-03 09:00:00", .end = std::move(end)}));
  };
  // The result brings its own leading blank and brackets, so it can be put straight behind a
  // title, and it is empty when there is nothing to show. That covers a missing end, an end at or
  // before the start, and anything under a full minute.
  EXPECT_EQ(duration(std::nullopt), "");
  EXPECT_EQ(duration("2025-10-03 09:00:00"), "");
  EXPECT_EQ(duration("2025-10-03 08:00:00"), "");
  EXPECT_EQ(duration("2025-10-03 09:00:59"), "");
  EXPECT_EQ(duration("2025-10-03 09:45:00"), " (45 min)");
  EXPECT_EQ(duration("2025-10-03 10:00:00"), " (1h)");
  // Seconds are dropped, not rounded: 09:00:00 to 11:30:30 gives 2h30. Minutes behind an hour are
  // padded to two digits, so 65 minutes read "1h05", and they are left out when they are zero.
  EXPECT_EQ(duration("2025-10-03 10:05:00"), " (1h05)");
  EXPECT_EQ(duration("2025-10-03 11:30:30"), " (2h30)");
}

TEST(DayDigest, FoldedPushesCountTheirCommitsOnce) {
  EventFixture f;
  // The three pushes go to the same branch and name no ticket, so they share one line with 2 + 0 +
  // 3 = 5 commits. The push without commits must neither break the group nor add to the sum.
  const SummaryLine line = onlyLine(
      buildDigest({f.gitlabPush("09:10", "feature/x", 2), f.gitlabPush("09:25", "feature/x", 0),
                   f.gitlabPush("09:40", "feature/x", 3)},
                  {}));
  // Without a ref there is no ticket to link to, so key stays empty. The keys list is filled for
  // lines that stand for several tickets, which this one does not.
  EXPECT_EQ(line.key, std::nullopt);
  EXPECT_EQ(line.text, "Pushed to feature/x (app): 5 commits");
  EXPECT_TRUE(line.keys.empty());
}

TEST(DayDigest, PushPhrases) {
  EventFixture f;
  // One ref shared by the events of a case puts them into a single group, even across branches and
  // event types. Without it a case with two branches could yield two lines and phrasesOf would
  // fail.
  const std::string k = "KOMB-1";
  // The tag name and the commit count are read from the raw push data. The count matters because a
  // tag push with zero commits is left out of the phrases.
  const auto tagPush = [&](std::int64_t commits) {
    return f.event({.type = "push",
                    .ref = k,
                    .raw = {{"push_data",
                             {{"ref", "1.4.0"}, {"ref_type", "tag"}, {"commit_count", commits}}}}});
  };
  const auto merged = f.event({.type = "mr_merged", .title = "!5 Fix", .ref = k});
  struct Case {
    std::string name;
    std::vector<StoredEvent> events;
    std::string phrases;
  };
  // A push of 25 commits to a feature branch reads as a rebase while one of 20 does not. Once a
  // normal push is there, the 25 are dropped and not added: 25 and 2 give "2 commits". The rebase
  // rule does not touch the main branches, where 1 on master and 30 on develop add up to 31.
  // GitLab pushes with a count of zero are ignored, whereas GitHub ones count as one commit.
  // "activity" is the fallback when an event leaves no phrase at all.
  const std::vector<Case> cases = {
      {"a rebase", {f.gitlabPush("09:00", "feature/y", 25, "grp/app", k)}, "branch rebased"},
      {"commits hide a rebase",
       {f.gitlabPush("09:00", "feature/y", 25, "grp/app", k),
        f.gitlabPush("09:10", "feature/z", 2, "grp/app", k)},
       "2 commits"},
      {"20 commits are still commits",
       {f.gitlabPush("09:00", "feature/y", 20, "grp/app", k)},
       "20 commits"},
      {"main branch",
       {f.gitlabPush("09:00", "main", 4, "grp/app", k)},
       "4 commits on the main branch"},
      {"master and develop count alike",
       {f.gitlabPush("09:00", "master", 1, "grp/app", k),
        f.gitlabPush("09:10", "develop", 30, "grp/app", k)},
       "31 commits on the main branch"},
      {"a merged request hides the main branch",
       {f.gitlabPush("09:00", "main", 4, "grp/app", k), merged},
       "MR !5 merged"},
      {"commit events count on the main branch",
       {f.event({.source = "github", .type = "commit", .ref = k}),
        f.event({.source = "github", .type = "commit", .ref = k})},
       "2 commits on the main branch"},
      {"a tag", {tagPush(3)}, "shipped in 1.4.0"},
      {"a tag without commits is ignored", {tagPush(0)}, "activity"},
      {"a release branch",
       {f.gitlabPush("09:00", "release/1.4", 2, "grp/app", k)},
       "ported to release/1.4"},
      {"tags win over release branches",
       {f.gitlabPush("09:00", "release/1.4", 2, "grp/app", k), tagPush(1), tagPush(1)},
       "shipped in 1.4.0"},
      {"an empty GitLab push is ignored",
       {f.gitlabPush("09:00", "feature/y", 0, "grp/app", k)},
       "activity"},
      {"a removed branch is ignored",
       {f.event({.type = "push",
                 .ref = k,
                 .raw = {{"push_data",
                          {{"ref", "feature/y"}, {"action", "removed"}, {"commit_count", 3}}}}})},
       "activity"},
      {"a GitHub push counts one commit at least",
       {f.githubPush("09:00", "feature/y", 0, "octo/app", k)},
       "1 commit"},
  };
  for (const Case& c : cases) EXPECT_EQ(phrasesOf(c.events), c.phrases) << c.name;
}

TEST(DayDigest, TicketAndRequestPhrases) {
  EventFixture f;
  const std::string k = "KOMB-2";
  const auto jira = [&](std::string type, std::optional<std::string> detail = std::nullopt,
                        core::Json raw = core::Json::object()) {
    return f.event({.source = "jira",
                    .type = std::move(type),
                    .ref = k,
                    .detail = std::move(detail),
                    .raw = std::move(raw)});
  };
  // Follows the shape of a changelog with one entry whose field is null, which has to be skipped.
  // When this is present the detail is not used, so "ignored" must not appear in the phrase. The
  // summary field named again by the second update is listed once, as "title".
  const core::Json summaryAndSprint = {
      {"items", {{{"field", "summary"}}, {{"field", nullptr}}, {{"field", "Sprint"}}}}};
  struct Case {
    std::string name;
    std::vector<StoredEvent> events;
    std::string phrases;
  };
  // The status is the part behind the arrow, or the whole detail when there is no arrow, and is
  // compared without regard to case. The last status that is not empty decides. The sign of a
  // request follows the event type and not the title, so a pr_closed event titled "!9 Third" reads
  // "PR #9" and stays apart from "MR !9". Equal review results are told once, and "dismissed",
  // "commented" or no detail come out as a bare "review". In the last case the release push is not
  // added to the "2 commits".
  const std::vector<Case> cases = {
      {"created, commented and closed",
       {jira("issue_created"), jira("comment"), jira("transition", "To Do \u2192 Done")},
       "ticket created, 1 comment, closed"},
      {"the last status counts",
       {jira("transition", "To Do \u2192 In Progress"),
        jira("transition", "In Progress \u2192 In Review")},
       "moved to In Review"},
      {"started", {jira("transition", "To Do \u2192 in progress")}, "started"},
      {"deployed",
       {jira("transition", "In Review \u2192 Deployed to STAGING")},
       "deployed to staging"},
      {"ready", {jira("transition", "Deployed \u2192 TBD to Prod")}, "ready for prod"},
      {"back to do", {jira("transition", "In Review \u2192 TO DO")}, "moved back to To Do"},
      {"resolved", {jira("transition", "Resolved")}, "closed"},
      {"an empty status keeps the last one",
       {jira("transition", "To Do \u2192 In Review"), jira("transition", "In Review \u2192 ")},
       "moved to In Review"},
      {"an issue closed",
       {f.event({.source = "github", .type = "issue_closed", .ref = k})},
       "closed"},
      {"fields from the changelog",
       {jira("update", "Changed: ignored", summaryAndSprint), jira("update", "Changed: summary")},
       "updated (title, sprint)"},
      {"fields from the detail",
       {jira("update", "Changed: Fix Version, , Flagged, IssueParentAssociation")},
       "updated (version, Flagged, parent)"},
      {"fields only when nothing else happened",
       {jira("update", "Changed: labels"), jira("comment"), jira("comment")},
       "2 comments"},
      {"a request opened and merged",
       {f.event({.type = "mr_opened", .title = "!5 Fix", .ref = k}),
        f.event({.type = "mr_merged", .title = "!5 Fix", .ref = k}),
        f.event({.source = "github", .type = "pr_ready_for_review", .title = "#8 Other", .ref = k}),
        f.event({.source = "github", .type = "pr_closed", .title = "!9 Third", .ref = k}),
        f.event({.type = "mr_reopened", .title = "!9 Third", .ref = k})},
       "MR !5 opened and merged, PR #8 opened, PR #9 closed, MR !9 opened"},
      {"a request title without number tells nothing",
       {f.event({.type = "mr_opened", .title = "Fix", .ref = k}),
        f.event({.type = "issue_reopened", .ref = k})},
       "activity"},
      {"reviews beside own work",
       {f.event({.source = "github", .type = "commit", .ref = k}),
        f.event({.type = "review", .ref = k, .detail = "approved"}),
        f.event({.type = "review", .ref = k, .detail = "changes_requested"}),
        f.event({.type = "review", .ref = k, .detail = "approved"}),
        f.event({.type = "review", .ref = k}),
        f.event({.type = "review", .ref = k, .detail = "dismissed"}),
        f.event({.type = "review", .ref = k, .detail = "commented"})},
       "1 commit on the main branch, review: approved, review: changes requested, review"},
      {"all phrases in their order",
       {jira("issue_created"), f.gitlabPush("09:00", "feature/a", 2, "grp/app", k),
        f.event({.type = "mr_opened", .title = "!3 A", .ref = k}),
        f.event({.source = "github", .type = "commit", .ref = k}),
        f.gitlabPush("09:30", "release/2", 1, "grp/app", k),
        f.event({.type = "review", .ref = k, .detail = "approved"}), jira("comment"),
        jira("transition", "To Do \u2192 Blocked"), jira("update", "Changed: labels")},
       "ticket created, 2 commits, MR !3 opened, 1 commit on the main branch, ported to "
       "release/2, review: approved, 1 comment, moved to Blocked"},
  };
  for (const Case& c : cases) EXPECT_EQ(phrasesOf(c.events), c.phrases) << c.name;
}

TEST(DayDigest, ATicketOpenedAndClosedWithinTheDayLeavesNoLine) {
  EventFixture f;
  // Created and closed on the same day with nothing in between cancels out, and no empty section
  // is left behind. A single comment is enough to keep the ticket: the first case of
  // TicketAndRequestPhrases has one and yields "ticket created, 1 comment, closed".
  const DayDigest digest =
      buildDigest({f.event({.source = "jira", .type = "issue_created", .ref = "KOMB-3"}),
                   f.event({.source = "jira",
                            .type = "transition",
                            .ref = "KOMB-3",
                            .detail = "To Do \u2192 Done"})},
                  {});
  EXPECT_TRUE(digest.sections.empty());
  EXPECT_TRUE(digest.meetings.empty());
}

TEST(DayDigest, AReviewOnlyGroupGoesUnderCodeReviews) {
  EventFixture f;
  // The group holds reviews and a comment but no work of one's own, which is what sends it to this
  // section. The wording differs from mixed groups: results stand without "review: ", the repeated
  // approval is told once, and the comment count goes into brackets behind them.
  const DayDigest digest = buildDigest({f.event({.source = "github",
                                                 .type = "review",
                                                 .title = "#7 Add export",
                                                 .project = "octo/app",
                                                 .detail = "approved"}),
                                        f.event({.source = "github",
                                                 .type = "review",
                                                 .title = "#7 Add export",
                                                 .project = "octo/app",
                                                 .detail = "commented"}),
                                        f.event({.source = "github",
                                                 .type = "comment",
                                                 .title = "#7 Add export",
                                                 .project = "octo/app"}),
                                        f.event({.source = "github",
                                                 .type = "review",
                                                 .title = "#7 Add export",
                                                 .project = "octo/app",
                                                 .detail = "approved"})},
                                       {});
  ASSERT_EQ(digest.sections.size(), 1u);
  EXPECT_EQ(digest.sections[0].topic, "Code Reviews");
  EXPECT_EQ(digest.sections[0].lines,
            (std::vector<SummaryLine>{
                {std::nullopt, "Add export (app): approved, commented (1 comment)", {}}}));

  // The ticket update must not turn the group into a mixed one. If it did, the phrase would read
  // "review: changes requested". The field change itself is not mentioned either.
  EXPECT_EQ(phrasesOf({f.event({.type = "review", .ref = "KOMB-1", .detail = "changes_requested"}),
                       f.event({.source = "jira",
                                .type = "update",
                                .ref = "KOMB-1",
                                .detail = "Changed: labels"})}),
            "changes requested")
      << "field changes do not make own work";
}

TEST(DayDigest, TitlesComeFromSummariesOrTheRequestEvents) {
  EventFixture f;
  DigestInputs inputs;
  // The summary is 14 characters of "Export of the " plus 80 x once the key and "[P1]" are
  // removed, long enough to be cut.
  inputs.titles = {{"KOMB-4", "KOMB-4: Export [P1] of the " + std::string(80, 'x')}};
  // The first three entries without the jira one share a project and have no ref, so they meet in
  // one line although two of them are comments with other titles. The blank commit title at the
  // end checks a group that has nothing to take a name from.
  const DayDigest digest = buildDigest(
      {f.event({.type = "comment", .title = "Comment on !5", .project = "grp/sub/app"}),
       f.event({.type = "mr_opened", .title = "!5 feat: Add export", .project = "grp/sub/app"}),
       f.event({.type = "comment", .title = "Later comment", .project = "grp/sub/app"}),
       f.event({.source = "jira",
                .type = "comment",
                .title = "Ignored",
                .project = "KOMB",
                .ref = "KOMB-4"}),
       f.event({.source = "github", .type = "commit", .title = "Fix login", .project = "octo/web"}),
       f.event({.source = "github", .type = "commit", .title = "   "})},
      inputs);
  ASSERT_EQ(digest.sections.size(), 1u);
  const std::vector<SummaryLine>& lines = digest.sections[0].lines;
  ASSERT_EQ(lines.size(), 4u);
  // The name comes from the mr_opened event, not from the comment before or after it, and the
  // project is shortened to its last part. The two comments count together.
  EXPECT_EQ(lines[0].text, "Add export (app): MR !5 opened, 2 comments");
  EXPECT_EQ(lines[1].key, "KOMB-4");
  // The stored summary wins over the event title "Ignored". The cut leaves 14 + 56 = 70 characters
  // before the ellipsis, a tighter limit than the 160 of labelText.
  EXPECT_EQ(lines[1].text, "Export of the " + std::string(56, 'x') + "\u2026: 1 comment");
  EXPECT_EQ(lines[2].text, "Fix login (web): 1 commit on the main branch");
  // With a blank title the phrases are still shown, and the line starts with the colon.
  EXPECT_EQ(lines[3].text, ": 1 commit on the main branch");
}

TEST(DayDigest, SectionsAreOrderedByTopicRankThenSize) {
  EventFixture f;
  const auto ticket = [&](std::string ref, std::string title) {
    return f.event(
        {.source = "github", .type = "commit", .title = std::move(title), .ref = std::move(ref)});
  };
  // The title is the same for both calls, so it is the differing project that gives two lines.
  const auto review = [&](std::string project) {
    return f.event({.source = "github",
                    .type = "review",
                    .title = "#1 Look",
                    .project = std::move(project),
                    .detail = "approved"});
  };
  const DayDigest digest = buildDigest(
      {
          f.event({.source = "github", .type = "commit", .title = "Plain one", .project = "a/one"}),
          f.event({.source = "manual",
                   .type = "note",
                   .title = "Remember",
                   .ref = "KOMB-1",
                   .detail = "the\nmilk"}),
          ticket("KOMB-5", "fix(auth): c"),
          review("a/r1"),
          ticket("KOMB-6", "feat(api): d"),
          ticket("KOMB-1", "feat(billing): a"),
          f.event({.source = "github", .type = "commit", .title = "Plain two", .project = "a/two"}),
          ticket("KOMB-2", "fix(BILLING): b"),
          review("a/r2"),
          ticket("KOMB-3", "feat(billing): e"),
          f.event({.source = "manual", .type = "note", .title = "Second"}),
      },
      {});
  // Rank comes before size: Code Reviews and the section without a topic have two lines each, yet
  // follow Auth and Api with one. Size orders the learned topics, so Billing with three lines
  // leads although its first event comes after those of Auth and Api. Auth and Api are equal and
  // keep the order in which they were seen.
  EXPECT_EQ(topicsOf(digest),
            (std::vector<std::optional<std::string>>{"Billing", "Auth", "Api", "Code Reviews",
                                                     std::nullopt, "Notes"}));
  ASSERT_EQ(digest.sections.size(), 6u);
  // "billing" and "BILLING" become the same label, so KOMB-1, KOMB-2 and KOMB-3 meet in one
  // section, in the order of their events.
  EXPECT_EQ(digest.sections[0].lines.size(), 3u);
  EXPECT_EQ(digest.sections[0].lines[1].text, "b: 1 commit on the main branch");
  // A manual note is never merged into the ticket it names. The note on KOMB-1 keeps the key but
  // stands under Notes, beside the commit line of KOMB-1 under Billing. Its line break turns into
  // a blank, and a note without detail gets no colon.
  EXPECT_EQ(digest.sections[5].lines,
            (std::vector<SummaryLine>{{"KOMB-1", "Remember: the milk", {}},
                                      {std::nullopt, "Second", {}}}));
}

TEST(DayDigest, TopicsAreLearnedFromScopes) {
  EventFixture f;
  const auto commit = [&](std::string ref, std::string title) {
    return f.event(
        {.source = "github", .type = "commit", .title = std::move(title), .ref = std::move(ref)});
  };
  // The events of each call share one ref, so there is one group and the first section carries its
  // topic.
  const auto topicOf = [&](std::vector<StoredEvent> events, const DigestInputs& inputs = {}) {
    const DayDigest digest = buildDigest(events, inputs);
    return digest.sections.empty() ? std::nullopt : digest.sections[0].topic;
  };

  // Scopes in the titles of the day are counted, and the most frequent one wins: Billing has two
  // votes against one for Auth.
  EXPECT_EQ(topicOf({commit("K-1", "feat(billing): a"), commit("K-1", "fix(billing): b"),
                     commit("K-1", "fix(auth): c")}),
            "Billing");
  EXPECT_EQ(topicOf({commit("K-1", "fix(auth): c"), commit("K-1", "feat(billing): a"),
                     commit("K-1", "feat(billing): b"), commit("K-1", "fix(auth): d")}),
            "Auth")
      << "a tie goes to the scope seen first";

  // These day titles carry no scope, so the topic comes from earlier commits on the same ticket.
  // Here there is no vote as within the day: the last entry for a ticket replaces the ones before,
  // which makes the order of the history matter.
  DigestInputs history;
  history.history = {{"K-9", "feat(Search): index"}, {"K-8", "fix(ui): x"}, {"K-8", "fix(web): y"}};
  EXPECT_EQ(topicOf({commit("K-9", "Tune the index")}, history), "Search");
  EXPECT_EQ(topicOf({commit("K-8", "Tune")}, history), "Web") << "a later scope replaces";

  // K-4 has no scope of its own and none in the history. Its title begins with "export the
  // monthly", as do those of K-1 and K-3, and both of these have the scope Export. Two tickets
  // with the same scope still count as one distinct scope, so the prefix decides.
  DigestInputs prefixes;
  prefixes.history = {{"K-1", "feat(export): monthly report"},
                      {"K-2", "fix(reports): b"},
                      {"K-3", "fix(export): c"}};
  prefixes.titles = {{"K-1", "Export the monthly report"},
                     {"K-2", "Build the monthly report"},
                     {"K-3", "Export the monthly invoices"},
                     {"K-4", "Export the monthly salaries"},
                     {"K-5", "Build the monthly invoices"}};
  EXPECT_EQ(topicOf({commit("K-4", "Work")}, prefixes), "Export")
      << "one distinct scope for the prefix";
  // K-6 adds Billing to the prefix "build the monthly", which K-2 had already tied to Reports. The
  // prefix is now ambiguous and must not be used for K-5.
  prefixes.history.push_back({"K-6", "fix(billing): d"});
  prefixes.titles["K-6"] = "Build the monthly salaries";
  EXPECT_EQ(topicOf({commit("K-5", "Work")}, prefixes), std::nullopt)
      << "two scopes share the prefix and no scope is a word of the title";

  // K-7 has neither history nor a stored title, so what is left is to look for known scopes as
  // whole words in the commit title.
  DigestInputs words;
  words.history = {{"K-1", "fix(api): a"},
                   {"K-2", "fix(billing-api): b"},
                   {"K-3", "fix(rapid): c"},
                   {"K-4", "fix(ui): d"},
                   {"K-5", "fix(ux): e"}};
  // Both Api and Billing-Api occur as words, and the longer scope wins because it says more.
  // Between Ui and Ux the length is equal, and the place in the title does not matter: "ux" comes
  // first there, yet Ui is chosen.
  EXPECT_EQ(topicOf({commit("K-7", "Fix the BILLING-API api timeout")}, words), "Billing-Api");
  EXPECT_EQ(topicOf({commit("K-7", "Polish ux and ui")}, words), "Ui")
      << "equal length: the first in order";
  EXPECT_EQ(topicOf({commit("K-7", "Apis and rapids")}, words), std::nullopt);
}

// The scopes are learned once with the inputs read from the database and kept
// with them between renders: they give what learning them anew gives, and
// follow the history when it changes.
TEST(DayDigest, ScopesLearnedWithTheInputsFollowTheHistory) {
  // The directory is declared before the database, so it is destroyed after it and outlives the
  // open file. The migrations must run before the first insert, as they set up the tables.
  test::TempDir dir;
  store::Database db = store::Database::open(dir.path() / "vetrolog.db");
  store::runMigrations(db);
  const auto insert = [&](std::string externalId, std::string at, std::string title,
                          std::string ref) {
    db.execute(
        "INSERT INTO events (source, external_id, type, occurred_at, title, ref) "
        "VALUES ('github', ?, 'commit', ?, ?, ?)",
        {externalId, at, title, ref});
  };
  insert("1", "2025-09-01 10:00:00", "feat(billing): a", "K-1");
  insert("2", "2025-09-01 11:00:00", "fix(reports): b", "K-2");
  // K-2 needs a summary here because a prefix is learned from a ticket that has both a title and a
  // scope. This one ties "build the monthly" to Reports.
  db.execute("INSERT INTO tickets (key, summary, fetched_at) VALUES (?, ?, ?)",
             {"K-2", "Build the monthly report", "2025-10-01 00:00:00"});
  EventFixture f;
  // One event for each way to a topic: K-1 through its history, the GitLab comment through the
  // prefix of K-2, and the Jira comment through the word "Billing" in its title. The first and the
  // last meet under Billing, which is why three events give two sections.
  const std::vector<StoredEvent> events = {
      f.event({.source = "github", .type = "commit", .title = "Tune", .ref = "K-1"}),
      f.event({.source = "gitlab", .type = "comment", .title = "Build the monthly invoices"}),
      f.event({.source = "jira", .type = "comment", .title = "Fix Billing rounding"})};
  const auto topics = [&](const DigestInputs& inputs) {
    std::vector<std::optional<std::string>> found;
    for (const DigestSection& section : buildDigest(events, inputs).sections) {
      found.push_back(section.topic);
    }
    return found;
  };

  DigestInputsCache cache;
  // A reference into the cache, used for the last time before the history changes.
  const DigestInputs& kept = cache.inputs(db);
  ASSERT_TRUE(kept.scopes);
  // Copies the titles and the history but leaves out the learned scopes, so buildDigest has to
  // work them out again. Both ways must give the same topics.
  const DigestInputs bare{kept.titles, kept.history};
  EXPECT_EQ(topics(kept), topics(bare));
  EXPECT_EQ(topics(kept), (std::vector<std::optional<std::string>>{"Billing", "Reports"}));

  // K-1's later scope replaces Billing, which no title then gets.
  insert("3", "2025-09-02 10:00:00", "fix(auth): c", "K-1");
  // Adding a row must be enough for the cache to give up the old scopes. K-1 moves to Auth, and as
  // no other ticket had Billing, the Jira comment matches nothing and ends up in a section without
  // a topic.
  EXPECT_EQ(topics(cache.inputs(db)),
            (std::vector<std::optional<std::string>>{"Auth", "Reports", std::nullopt}));
}

// The parts of a line that the page sets apart in their own direction.
std::vector<std::string> quotedOf(const SummaryLine& line) {
  std::vector<std::string> parts;
  // Start and size are byte offsets into the UTF-8 text, as substr takes them, and not counts of
  // characters.
  for (const TextRange& range : line.quoted)
    parts.push_back(line.text.substr(range.start, range.size));
  return parts;
}

TEST(DayDigest, TitlesAndDetailsAreTheQuotedPartsOfALine) {
  EventFixture f;
  DigestInputs inputs;
  inputs.titles = {{"K-1", "Export of csv files"},
                   {"K-2", "Export of pdf files"},
                   {"K-3", "Export"},
                   {"K-4", "Export csv"},
                   {"K-5", "Fix login"}};
  const auto jira = [&](std::string type, std::string ref) {
    return f.event({.source = "jira", .type = std::move(type), .ref = std::move(ref)});
  };
  const auto lines = [&](std::vector<collect::StoredEvent> events) {
    std::vector<std::vector<std::string>> out;
    for (const DigestSection& section : buildDigest(std::move(events), inputs).sections) {
      for (const SummaryLine& line : section.lines) out.push_back(quotedOf(line));
    }
    return out;
  };
  // In the folded line the shared words are one quoted part and the rest of each title is another.
  // The quotation marks, the ellipsis and the commas between them are not included.
  EXPECT_EQ(
      lines({jira("comment", "K-5"), jira("issue_created", "K-1"), jira("issue_created", "K-2")}),
      (std::vector<std::vector<std::string>>{{"Fix login"},
                                             {"Export of", "csv files", "pdf files"}}));
  // The shared word cannot be taken out here, as nothing would be left of "Export". Both titles
  // are therefore quoted whole.
  EXPECT_EQ(lines({jira("issue_created", "K-3"), jira("issue_created", "K-4")}),
            (std::vector<std::vector<std::string>>{{"Export", "Export csv"}}));
  // The title is in Hebrew, which runs from right to left, and the detail starts with a number. As
  // one range the two could be shown in a mixed-up order, so each gets its own and the colon
  // between them stays outside.
  EXPECT_EQ(lines({f.event({.source = "manual",
                            .type = "note",
                            .title = "\u05ea\u05d6\u05db\u05d5\u05e8\u05ea",
                            .detail = "42 files"})}),
            (std::vector<std::vector<std::string>>{
                {"\u05ea\u05d6\u05db\u05d5\u05e8\u05ea", "42 files"}}));
}

TEST(DayDigest, CreatedAndUpdatedTicketsOfASectionFoldIntoOneLine) {
  EventFixture f;
  DigestInputs inputs;
  inputs.titles = {
      {"K-1", "Export of csv files"}, {"K-2", "Export of pdf files"}, {"K-3", "Export"},
      {"K-4", "Export csv"},          {"K-5", "Fix login"},           {"K-6", "Fix logout"}};
  const auto jira = [&](std::string type, std::string ref, std::optional<std::string> detail = {}) {
    return f.event({.source = "jira",
                    .type = std::move(type),
                    .ref = std::move(ref),
                    .detail = std::move(detail)});
  };

  // A folded line has no single key and lists its tickets in keys instead. It stands where the
  // first of its tickets came, behind K-5. The comment on K-5 keeps that ticket out of any fold
  // and also hides its change of labels.
  EXPECT_EQ(buildDigest({jira("comment", "K-5"), jira("issue_created", "K-1"),
                         jira("update", "K-5", "Changed: labels"), jira("issue_created", "K-2")},
                        inputs)
                .sections[0]
                .lines,
            (std::vector<SummaryLine>{
                {"K-5", "Fix login: 1 comment", {}},
                {std::nullopt,
                 "Created 2 tickets \"Export of \u2026\": csv files, pdf files",
                 {"K-1", "K-2"}},
            }));

  // Whole titles are listed because cutting the common "Export" would leave K-3 without a name.
  EXPECT_EQ(buildDigest({jira("issue_created", "K-3"), jira("issue_created", "K-4")}, inputs)
                .sections[0]
                .lines,
            (std::vector<SummaryLine>{
                {std::nullopt, "Created 2 tickets: Export, Export csv", {"K-3", "K-4"}}}));

  // The fields of both updates are merged without repeats in the order first seen: title and
  // sprint from K-5, then labels from K-6. A lone created ticket is not folded, so K-3 keeps its
  // own line and key.
  EXPECT_EQ(
      buildDigest({jira("update", "K-5", "Changed: summary, Sprint"), jira("issue_created", "K-3"),
                   jira("update", "K-6", "Changed: Sprint, summary, labels")},
                  inputs)
          .sections[0]
          .lines,
      (std::vector<SummaryLine>{
          {std::nullopt,
           "Updated 2 tickets (title, sprint, labels): Fix login, Fix logout",
           {"K-5", "K-6"}},
          {"K-3", "Export: ticket created", {}},
      }));
}

TEST(DayDigest, MeetingsAreListedApartWithoutStandUps) {
  EventFixture f;
  const auto meeting = [&](std::string title, std::optional<std::string> end = std::nullopt,
                           std::string source = "teams", std::optional<std::string> detail = {}) {
    return f.event({.source = std::move(source),
                    .type = "meeting",
                    .at = "10:00",
                    .end = std::move(end),
                    .title = std::move(title),
                    .detail = std::move(detail)});
  };
  // Stand-ups are recognised by whole words, so "Dailyreport review" stays in the list. Titles are
  // shown as they are, with "[WIP] feat:" kept, unlike those of work lines. An end equal to the
  // start adds no length. A detail that is only blanks adds no dash.
  const DayDigest digest =
      buildDigest({meeting("Daily sync", "10:15"), meeting("Team standup"), meeting("Stand-up"),
                   meeting("Dailyreport review", "10:45"), meeting("[WIP] feat: Demo", "10:00"),
                   meeting("Call with Ana", "11:05", "manual", " About\nthe export "),
                   meeting("Call with Bo", std::nullopt, "manual", "  ")},
                  {});
  EXPECT_TRUE(digest.sections.empty());
  std::vector<std::string> labels;
  for (const SummaryLine& label : digest.meetings) labels.push_back(label.text);
  EXPECT_EQ(labels, (std::vector<std::string>{"Dailyreport review (45 min)", "[WIP] feat: Demo",
                                              "Call with Ana (1h05) \u2014 About the export",
                                              "Call with Bo"}));
  // The title and the text are quoted, the length is not.
  EXPECT_EQ(
      digest.meetings[2].quoted,
      (std::vector<TextRange>{{0, 13}, {std::string("Call with Ana (1h05) \u2014 ").size(), 16}}));
}

TEST(DayDigest, InputsComeFromTheTicketsAndTheHistoryOfTitles) {
  test::TempDir dir;
  store::Database db = store::Database::open(dir.path() / "vetrolog.db");
  store::runMigrations(db);
  const auto insert = [&](std::string source, std::string externalId, std::string at,
                          std::string title, std::optional<std::string> ref) {
    db.execute(
        "INSERT INTO events (source, external_id, type, occurred_at, title, ref) "
        "VALUES (?, ?, 'commit', ?, ?, ?)",
        {source, externalId, at, title, ref ? store::Value(*ref) : store::Value(store::kNull)});
  };
  // Rows 1 and 3 have the same time, so their order rests on the id. Row 7 has brackets and a
  // colon, but the colon does not follow the closing bracket directly, so it is no scope. Rows 4,
  // 5 and 6 fall out for their source or their missing ref.
  insert("gitlab", "1", "2025-10-02 10:00:00", "feat(b): second", "K-2");
  insert("github", "2", "2025-10-01 10:00:00", "feat(a): first", "K-1");
  insert("github", "3", "2025-10-02 10:00:00", "fix(c): third", "K-1");
  insert("jira", "4", "2025-09-01 10:00:00", "jira title", "K-1");
  insert("gitlab", "5", "2025-09-01 10:00:00", "no ref", std::nullopt);
  insert("manual", "6", "2025-09-01 10:00:00", "manual", "K-3");
  insert("gitlab", "7", "2025-09-01 10:00:00", "Pushed (fix) to main: K-4", "K-4");
  insert("github", "8", "2025-09-01 11:00:00", "feat(d)!: breaking", "K-4");
  // K-2 has a row but no summary, and must be missing from the titles rather than appear with an
  // empty one.
  db.execute("INSERT INTO tickets (key, summary, fetched_at) VALUES (?, ?, ?), (?, ?, ?)",
             {"K-1", "Known", "2025-10-01 00:00:00", "K-2", store::kNull, "2025-10-01 00:00:00"});

  std::vector<std::string> statements;
  // Set after the inserts, so that the list holds just the statements that loadDigestInputs runs.
  db.setStatementObserver([&](const std::string& sql) { statements.push_back(sql); });
  const DigestInputs inputs = loadDigestInputs(db);
  // The exact text matters for the plan checked below. In SQLite the unary plus before source
  // keeps that condition from being used to pick an index. The order by time and id is part of the
  // result too, since a later scope replaces an earlier one for the same ticket.
  EXPECT_EQ(statements, (std::vector<std::string>{
                            "SELECT ref, title FROM events WHERE +source IN ('gitlab', 'github') "
                            "AND ref IS NOT NULL AND (title LIKE '%(%):%' OR title LIKE "
                            "'%(%)!:%') ORDER BY occurred_at, id",
                            "SELECT key, summary FROM tickets WHERE summary IS NOT NULL"}));
  // The history is read from its own small index, not from every row.
  db.setStatementObserver({});
  // The observer is removed first, so this query is not recorded among the statements it takes its
  // text from.
  const store::Rows plan = db.select("EXPLAIN QUERY PLAN " + statements.front());
  // A single row in the plan also means there is no separate sorting step, as SQLite would report
  // one for ORDER BY in a row of its own. The index therefore delivers the rows in the order asked
  // for.
  ASSERT_EQ(plan.size(), 1U);
  EXPECT_THAT(plan[0].text("detail"),
              ::testing::HasSubstr("COVERING INDEX events_scoped_title_index"));
  std::vector<std::pair<std::string, std::string>> history;
  for (const TicketTitle& entry : inputs.history) history.emplace_back(entry.ref, entry.title);
  // Row 8 comes first for its early date although it was inserted last. K-1 appears twice on
  // purpose: the history keeps both entries, and choosing the later scope is left to the learning
  // of topics.
  EXPECT_EQ(history,
            (std::vector<std::pair<std::string, std::string>>{{"K-4", "feat(d)!: breaking"},
                                                              {"K-1", "feat(a): first"},
                                                              {"K-2", "feat(b): second"},
                                                              {"K-1", "fix(c): third"}}));
  EXPECT_EQ(inputs.titles, (std::map<std::string, std::string>{{"K-1", "Known"}}));
}

}  // namespace
}  // namespace vetrolog::ui
