#pragma once

#include <string>
#include <vector>

#include "collect/collector.h"
#include "core/instant.h"
#include "core/json.h"

namespace vetrolog::collect {

// An entry of a ticket's changelog or comments, with its text as Jira sent it.
struct JiraEntry {
  core::Json value;
  std::string text;
};

// Whose events of a ticket are collected, and when.
struct JiraScope {
  std::string accountId;  // the user's
  std::string siteUrl;    // as jiraBaseUrl gives it, for the ticket pages
  core::Instant from;
  core::Instant to;
};

// The events of one ticket of a search answer that the user made within
// [from, to): its creation, the changelog `histories` and the `comments`
// (the ticket's complete lists), each with the ticket key as its ref and an
// entry's text as its raw record. Throws core::UnreadableDate when a date
// that is looked at cannot be read.
void yieldJiraIssueEvents(const core::Json& issue, const std::vector<JiraEntry>& histories,
                          const std::vector<JiraEntry>& comments, const JiraScope& scope,
                          const EventSink& sink);

}  // namespace vetrolog::collect
