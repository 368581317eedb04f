// The parts that sources outside module/ add to the extension.
#include <vector>

#include "registration.hpp"

namespace vantrel {
namespace {

// Filled by static initialisers, so made on first use whatever their order.
std::vector<Registration> &AddedParts() {
    static std::vector<Registration> parts;
    return parts;
}

}  // namespace

bool AddRegistration(Registration registration) {
    AddedParts().push_back(registration);
    return true;
}

void RegisterAddedParts(nanobind::module_ &m) {
    for (Registration registration : AddedParts()) registration(m);
}

}  // namespace vantrel
