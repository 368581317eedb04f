#include "libzel/process/blocking_wait.hpp"

namespace libzel {

WaitHooks HostWaitHooks;

}  // namespace libzel
