#include "libzel/loader/model_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>

#include "libzel/loader/diagnostics.hpp"
#include "libzel/loader/parse_qplib.hpp"
#include "libzel/loader/read_lp.hpp"
#include "libzel/loader/write_qplib.hpp"

namespace libzel::detail {

std::string WideToUtf8(const std::string &path) { return path; }

}  // namespace libzel::detail

namespace libzel::loader {
namespace {

// Closes the descriptor on every way out.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }

  private:
    int fd_;
};

}  // namespace

std::string ReadWholeFile(const std::filesystem::path &path) {
    const std::string shown = detail::WideToUtf8(path.native());
    // Non-blocking, so that a FIFO without a writer cannot hang the open;
    // the descriptor itself is then checked, not the path again.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) throw std::runtime_error("Failed to open file " + shown);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        throw std::runtime_error("Not a regular file " + shown);
    std::string text;
    if (status.st_size > 0) text.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("Failed to open file " + shown);
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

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

void SaveQplib(const Model &model, const std::filesystem::path &path) {
    const std::vector<ModelVariable> variables = RunQplibChecks(model);
    const ConstraintList constraints = model.constraints();
    std::ofstream out(path);
    if (!out.is_open()) throw std::runtime_error("Failed to open file " + detail::WideToUtf8(path.native()));
    qplib::WriteQplib(model, variables, constraints, out);
    out.close();
    if (out.fail()) throw std::runtime_error("Failed to write file " + detail::WideToUtf8(path.native()));
}

}  // namespace libzel::loader
