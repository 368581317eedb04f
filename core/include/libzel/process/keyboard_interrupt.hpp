// Ctrl+C during an interruptible call (client/interruptible.hpp).
#pragma once

#include <exception>
#include <stdexcept>

namespace libzel {

// Its text is "KeyboardInterrupt". The extension raises Python's own
// KeyboardInterrupt for it; a type of its own also makes repeated solves stop
// at once instead of counting it as a failed attempt.
class KeyboardInterrupt : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Whether `failure` ends a call as Ctrl+C does: a KeyboardInterrupt, an
// interrupted delivery of a message, or what the host counts as one (in
// Python, an error that is no Exception). Called with the host lock held.
bool IsInterruption(const std::exception_ptr &failure);

}  // namespace libzel
