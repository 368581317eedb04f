#include "libzel/loader/model_files.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string_view>
#include <vector>

#include "libzel/loader/diagnostics.hpp"
#include "libzel/loader/parse_qplib.hpp"
#include "libzel/loader/read_lp.hpp"
#include "libzel/loader/write_qplib.hpp"
#include "libzel/process/caught.hpp"
#include "libzel/process/log.hpp"
#include "libzel/process/whole_file.hpp"

namespace libzel::detail {

std::string WideToUtf8(const std::string &path) { return path; }

// A model's text in blocks: none is copied as the text grows, and the part
// of the last one that is never written costs no memory (the system gives a
// large block's pages as they are written).
class BlockText : public std::streambuf {
  public:
    std::size_t size() const noexcept {
        return blocks_.empty() ? 0 : (blocks_.size() - 1) * kBlockSize + static_cast<std::size_t>(pptr() - pbase());
    }

    // The text's first `length` characters.
    std::vector<std::string_view> Pieces(std::size_t length) const {
        std::vector<std::string_view> pieces;
        for (const auto &block : blocks_) {
            if (length == 0) break;
            const std::size_t taken = std::min(length, kBlockSize);
            pieces.emplace_back(block.get(), taken);
            length -= taken;
        }
        return pieces;
    }

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        char *block = blocks_.emplace_back(new char[kBlockSize]).get();
        setp(block, block + kBlockSize);
        *block = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }

  private:
    static constexpr std::size_t kBlockSize = std::size_t{1} << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
};

}  // namespace libzel::detail

namespace libzel::loader {
namespace {

void Give(const SaveWarnings &warnings) {
    for (const std::string &warning : warnings) Warn(warning);
}

}  // namespace

ModelText::ModelText(detail::BlockText &text) : text_(text), out_(&text) {}

void ModelText::Warn(std::string message) { warnings_.push_back({std::move(message), text_.size()}); }

using detail::ReadWholeFile;

std::string ReadLpText(const std::filesystem::path &path) {
    std::string text = ReadWholeFile(path);
    if (text.empty() || text.back() != '\n') text += '\n';
    return text;
}

std::pair<Model, VariableGenerator> LoadLp(const std::filesystem::path &path, PenaltyFormulation formulation) {
    lp::ReadResult result =
        lp::ReadLpModelTakingText(ReadLpText(path), detail::WideToUtf8(path.native()), formulation);
    if (lp::Error *error = std::get_if<lp::Error>(&result)) throw std::runtime_error(error->message);
    lp::LoadedModel &loaded = std::get<lp::LoadedModel>(result);
    return {std::move(loaded.model), std::move(loaded.generator)};
}

std::pair<Model, VariableGenerator> LoadQplib(const std::filesystem::path &path, PenaltyFormulation formulation) {
    return qplib::ParseQplib(ReadWholeFile(path), formulation);
}

void SaveModelFile(const std::filesystem::path &path, const ModelReading &read) {
    // A file that is there is opened first, waiting for a FIFO's reader or a
    // lease as a blocking open does, so the text is the model as it is once
    // the file is ready. One that does not open is opened, and made, only
    // after the reading: a model that fails its checks makes no file.
    std::optional<detail::FileForWriting> file;
    file.emplace(path, detail::BlockedOpen::kWaitAsBlocking, false);
    if (!file->open_failure().empty()) file.reset();
    // The other threads ran during the open: the model is read in one
    // stretch that runs no host code (its warnings wait until it is over),
    // so that no other thread's change reaches the text halfway.
    detail::BlockText blocks;
    ModelText text(blocks);
    SaveWarnings checked;
    std::exception_ptr failure;
    try {
        read(checked, text);
    } catch (...) {
        failure = CaughtException();
    }
    Give(checked);
    // The file is closed untouched: nothing is written before the checks pass.
    if (failure) std::rethrow_exception(failure);
    if (!file) file.emplace(path, detail::BlockedOpen::kWaitAsBlocking);
    if (!file->open_failure().empty())
        throw std::runtime_error("Failed to open file " + detail::WideToUtf8(path.native()));
    // A warning that the host turns into an error leaves the text before it.
    std::size_t length = blocks.size();
    for (const ModelText::Warning &warning : text.warnings()) {
        try {
            Warn(warning.message);
        } catch (...) {
            failure = CaughtException();
            length = warning.length;
            break;
        }
    }
    const std::string reason = file->WriteAndClose(blocks.Pieces(length));
    if (failure) std::rethrow_exception(failure);
    // A full disk or a failing device must not pass for a saved model.
    if (!reason.empty()) throw std::runtime_error("Failed to write file " + detail::WideToUtf8(path.native()));
}

void SaveQplib(const Model &model, const std::filesystem::path &path) {
    SaveModelFile(path, [&](SaveWarnings &warnings, ModelText &text) {
        qplib::WriteQplib(model, RunQplibChecks(model, warnings), model.constraints(), text);
    });
}

}  // namespace libzel::loader
