#pragma once

#include <cstddef>

namespace brovik {

// The C library keeps freed heap memory for reuse: after one large reply (a tree of tens of
// thousands of nodes, a page source of tens of MiB) the daemon would stay at its peak size for
// good. Whoever has just handled a large buffer notes it here; once nothing large has happened
// for kQuietSpell, one background pass hands the free memory back to the system. Requests that
// follow each other closely never wait for it, and small ones never note anything.
inline constexpr size_t kLargeBuffer = size_t(1) << 20;

// Schedules a release when `bytes` is at least kLargeBuffer; cheap otherwise.
void noteLargeBuffer(size_t bytes);

// Sets the allocator up for the release, once at start-up: blocks of kLargeBuffer and more get
// mappings of their own, unmapped when freed. By default the C library raises that limit to
// the largest block freed so far, and a thread's heap then keeps the space of such blocks at
// its top, which no release can reach.
void mapLargeBlocksApart();

}  // namespace brovik
