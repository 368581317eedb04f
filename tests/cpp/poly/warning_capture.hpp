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

// For one scope: warnings and log lines of warning level and above are
// recorded instead of printed, so a test can assert the ones it provokes.
class CapturedOutput {
  public:
    CapturedOutput() {
        LoggingOutput = [this](LogLevel level, std::string message) {
            if (level >= LogLevel::warning) logs.push_back(std::move(message));
            return true;
        };
        WarningOutput = [this](WarnCategory, std::string message) {
            warnings.push_back(std::move(message));
            return true;
        };
    }
    CapturedOutput(const CapturedOutput &) = delete;
    CapturedOutput &operator=(const CapturedOutput &) = delete;
    ~CapturedOutput() {
        LoggingOutput = DefaultLogSink;
        WarningOutput = DefaultWarningSink;
    }

    std::vector<std::string> logs;
    std::vector<std::string> warnings;
};

inline std::string OutOfBounds(const std::string &name, const std::string &value) {
    return "Substituting variable " + name + " with " + value + " is out of bounds.";
}

}  // namespace libzel::testing
