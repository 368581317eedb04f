// The four model file functions over native paths: open, check and read or
// write a whole file.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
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

// The LP text of a file: always ends with a line feed.
std::string ReadLpText(const std::filesystem::path &path);

std::pair<Model, VariableGenerator> LoadLp(const std::filesystem::path &path, PenaltyFormulation formulation);
std::pair<Model, VariableGenerator> LoadQplib(const std::filesystem::path &path, PenaltyFormulation formulation);
// Opens `path` (waiting for a FIFO's reader or a lease), has `format` write the
// model's whole text with the host lock held, then writes it: the other
// threads run while the file waits (a slow disk, a FIFO's reader or room in
// it), and the file describes the model as it was at one moment. Fails with
// "Failed to open file " or "Failed to write file ", or with what `format`
// threw once the text formatted before it is written.
void SaveModelFile(const std::filesystem::path &path, const std::function<void(std::ostream &)> &format);

void WriteLp(const Model &model, const std::filesystem::path &path, bool allow_constant);
void SaveQplib(const Model &model, const std::filesystem::path &path);

}  // namespace libzel::loader
