// The four model file functions over native paths: open, check and read or
// write a whole file.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "libzel/constraint/penalty_formulation.hpp"
#include "libzel/model/model.hpp"
#include "libzel/poly/variable_generator.hpp"

namespace libzel::detail {

// Native paths are UTF-8 already where they are narrow strings.
std::string WideToUtf8(const std::string &path);

}  // namespace libzel::detail

namespace libzel::loader {

// The whole content of a regular file. A path that cannot be opened fails
// with "Failed to open file "; anything but a regular file (a directory, a
// FIFO, a device) with "Not a regular file ", without blocking on it.
std::string ReadWholeFile(const std::filesystem::path &path);

// The LP text of a file: always ends with a line feed.
std::string ReadLpText(const std::filesystem::path &path);

std::pair<Model, VariableGenerator> LoadLp(const std::filesystem::path &path, PenaltyFormulation formulation);
std::pair<Model, VariableGenerator> LoadQplib(const std::filesystem::path &path, PenaltyFormulation formulation);
void WriteLp(const Model &model, const std::filesystem::path &path, bool allow_constant);
void SaveQplib(const Model &model, const std::filesystem::path &path);

}  // namespace libzel::loader
