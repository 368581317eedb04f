// Records the core's warnings for one test and restores the default sink.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libzel/process/log.hpp"

namespace libzel::testing {

class WarningCapture : public ::testing::Test {
  protected:
    void SetUp() override {
        WarningOutput = [this](WarnCategory, std::string message) {
            warnings.push_back(std::move(message));
            return true;
        };
    }
    void TearDown() override { WarningOutput = DefaultWarningSink; }

    std::vector<std::string> warnings;
};

inline std::string OutOfBounds(const std::string &name, const std::string &value) {
    return "Substituting variable " + name + " with " + value + " is out of bounds.";
}

}  // namespace libzel::testing
