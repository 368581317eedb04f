#include "libzel/loader/model_files.hpp"

#include <exception>
#include <memory>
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
#include "libzel/process/whole_file.hpp"

namespace libzel::detail {

std::string WideToUtf8(const std::string &path) { return path; }

}  // namespace libzel::detail

namespace libzel::loader {
namespace {

// A model's text in blocks: none is copied as the text grows, and the part
// of the last one that is never written costs no memory (the system gives a
// large block's pages as they are written).
class BlockText : public std::streambuf {
  public:
    std::vector<std::string_view> Pieces() const {
        std::vector<std::string_view> pieces;
        for (const auto &block : blocks_) pieces.emplace_back(block.get(), kBlockSize);
        if (!pieces.empty()) pieces.back() = pieces.back().substr(0, static_cast<std::size_t>(pptr() - pbase()));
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

}  // namespace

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

void SaveModelFile(const std::filesystem::path &path, const std::function<void(std::ostream &)> &format) {
    // A FIFO's reader or a lease is waited for, as a blocking open waits.
    detail::FileForWriting file(path, detail::BlockedOpen::kWaitAsBlocking);
    if (!file.open_failure().empty())
        throw std::runtime_error("Failed to open file " + detail::WideToUtf8(path.native()));
    BlockText text;
    std::exception_ptr failure;
    try {
        std::ostream out(&text);
        format(out);
    } catch (...) {
        failure = CaughtException();
    }
    // What was formatted before a failure (a warning that the host turned
    // into an error) is written too, then the failure leaves.
    const std::string reason = file.WriteAndClose(text.Pieces());
    if (failure) std::rethrow_exception(failure);
    // A full disk or a failing device must not pass for a saved model.
    if (!reason.empty()) throw std::runtime_error("Failed to write file " + detail::WideToUtf8(path.native()));
}

void SaveQplib(const Model &model, const std::filesystem::path &path) {
    const std::vector<ModelVariable> variables = RunQplibChecks(model);
    const ConstraintList constraints = model.constraints();
    SaveModelFile(path, [&](std::ostream &out) { qplib::WriteQplib(model, variables, constraints, out); });
}

}  // namespace libzel::loader
