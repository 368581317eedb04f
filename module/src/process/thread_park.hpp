// Where a thread that something else ends inside a call into the module
// stays (thread_park.cpp).
#pragma once

namespace vantrel {

// Parks the calling thread until the process exits.
[[noreturn]] void ParkThread() noexcept;

// Puts the terminate handler that parks such a thread in front of the one in
// place; once, at import.
void InstallParkingTerminateHandler();

}  // namespace vantrel
