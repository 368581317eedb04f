// Ctrl+C during an interruptible call (client/interruptible.hpp).
#pragma once

#include <stdexcept>

namespace libzel {

// Its text is "KeyboardInterrupt". The extension raises Python's own
// KeyboardInterrupt for it; a type of its own also makes repeated solves stop
// at once instead of counting it as a failed attempt.
class KeyboardInterrupt : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace libzel
