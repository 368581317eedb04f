// The four model file functions over native paths: open, check and read or
// write a whole file.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "libzel/constraint/penalty_formulation.hpp"
#include "libzel/model/model.hpp"
#include "libzel/poly/variable_generator.hpp"

namespace libzel::detail {

// Native paths are UTF-8 already where they are narrow strings.
std::string WideToUtf8(const std::string &path);

class BlockText;

}  // namespace libzel::detail

namespace libzel::loader {

// The LP text of a file: always ends with a line feed.
std::string ReadLpText(const std::filesystem::path &path);

std::pair<Model, VariableGenerator> LoadLp(const std::filesystem::path &path, PenaltyFormulation formulation);
std::pair<Model, VariableGenerator> LoadQplib(const std::filesystem::path &path, PenaltyFormulation formulation);
// The warnings of a save's checks, in the order they were met: given by the
// save once it has read the whole model.
using SaveWarnings = std::vector<std::string>;

// A model's text as it is formatted, and the warnings met on the way, each
// with the length of the text before it.
class ModelText {
  public:
    struct Warning {
        std::string message;
        std::size_t length;
    };

    explicit ModelText(detail::BlockText &text);
    ModelText(const ModelText &) = delete;
    ModelText &operator=(const ModelText &) = delete;

    std::ostream &out() noexcept { return out_; }
    // Given once the file is open; one that the host turns into an error
    // leaves in the file the text that came before it.
    void Warn(std::string message);
    const std::vector<Warning> &warnings() const noexcept { return warnings_; }

  private:
    detail::BlockText &text_;
    std::ostream out_;
    std::vector<Warning> warnings_;
};

// A writer's reading of a model, with the host lock held and no host code
// run: checks the model (throwing what a save of it must throw, its warnings
// added to `warnings`), then formats it into `text`.
using ModelReading = std::function<void(SaveWarnings &warnings, ModelText &text)>;

// Opens `path` when it is there (waiting for a FIFO's reader or a lease),
// reads the model once, gives the checks' warnings, then writes the text,
// opening or making the file now if it did not open before. The other
// threads run while the file waits, and the file describes the model as it
// was at one moment. A model that fails its checks leaves an existing file as
// it was and makes none (a FIFO's reader reads an empty file). Fails with
// "Failed to open file " or "Failed to write file ", or with what the reading
// or a warning's delivery threw.
void SaveModelFile(const std::filesystem::path &path, const ModelReading &read);

void WriteLp(const Model &model, const std::filesystem::path &path, bool allow_constant);
void SaveQplib(const Model &model, const std::filesystem::path &path);

}  // namespace libzel::loader
