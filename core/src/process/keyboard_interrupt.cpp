/*
 * Classifies a captured exception by rethrowing it to match its type, then asking the host's hook.
 */
#include "libzel/process/keyboard_interrupt.hpp"

#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/log.hpp"

namespace libzel {

bool IsInterruption(const std::exception_ptr &failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const KeyboardInterrupt &) {
        return true;
    } catch (const DeliveryInterruption &) {
        return true;
    } catch (...) {
    }
    // Other exceptions count only when the host has installed a hook that recognises them.
    return HostWaitHooks.is_interruption != nullptr && HostWaitHooks.is_interruption(failure);
}

}  // namespace libzel
