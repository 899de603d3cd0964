// What the message bus fake offers the other fakes; tests use FakePlatform.h.
#pragma once

namespace fakes {
namespace detail {

// Empties every live communicator's queue. Caller holds mutex().
void drainInboxes();

}  // namespace detail
}  // namespace fakes
