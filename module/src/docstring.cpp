#include "vantrel/docstring.hpp"

namespace vantrel {
namespace {

std::vector<std::shared_ptr<docstring>> &Registry() {
    static std::vector<std::shared_ptr<docstring>> registry;
    return registry;
}

}  // namespace

const docstring *RegisterDocstring(const docstring &record) {
    auto shared = std::make_shared<docstring>(record);
    Registry().push_back(shared);
    return shared.get();
}

}  // namespace vantrel
