#pragma once

namespace vetrolog::test {

// Run in the window: records every message the page sends in window.__sent
// while still passing it on to the core, and empties the record.
//
// The handler object is held on the window: its script wrapper is otherwise
// collected with the next garbage collection, and the handler the page looks
// up afterwards is a fresh one with the plain postMessage, so the record
// would silently stop.
constexpr const char* CAPTURE_SENT_MESSAGES = R"(
  if (!window.__sent) {
    const handler = window.webkit.messageHandlers.vetrolog;
    window.__sent = [];
    window.__sentHandler = handler;
    const post = handler.postMessage.bind(handler);
    handler.postMessage = (message) => { window.__sent.push(JSON.parse(message)); post(message); };
  }
  window.__sent.length = 0;
)";

}  // namespace vetrolog::test
