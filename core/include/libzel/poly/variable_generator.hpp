// Where a user gets decision variables: each generator owns a fresh
// allocator, so variables of two generators never mix.
#pragma once

#include <memory>

#include "libzel/poly/variable_allocator.hpp"

namespace libzel {

class VariableGenerator {
  public:
    VariableGenerator() : allocator_(std::make_shared<VariableAllocator>()) {}

    const std::shared_ptr<VariableAllocator> &allocator() const noexcept { return allocator_; }

  private:
    std::shared_ptr<VariableAllocator> allocator_;
};

}  // namespace libzel
