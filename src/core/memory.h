#pragma once

namespace vetrolog::core {

// Lets the process keep, for the next render of a day, the memory that one
// render frees. By default the C library gives a long day's large blocks
// (its events, rows and markup, each several hundred KiB) back to the system
// when they are freed, and the next render then waits for the system to
// supply and clear every page again: about a third of the time of a render
// of 1,000 events. Blocks up to kHeapBlockBytes come from the heap instead,
// and up to kKeptFreeBytes of freed heap stay with the process. Call it once,
// first thing, in a process that renders days; a no-op where the C library
// has no such settings.
void keepMemoryBetweenRenders();

inline constexpr int kHeapBlockBytes = 8 << 20;
inline constexpr int kKeptFreeBytes = 32 << 20;

}  // namespace vetrolog::core
