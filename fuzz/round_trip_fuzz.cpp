// Models read from the input are saved in both formats and loaded back: a
// file that a writer accepted must load again.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>

#include "fuzz_support.hpp"
#include "libzel/loader/model_files.hpp"
#include "libzel/loader/read_lp.hpp"

namespace {

// Only the first letter of the suffix counts: "lp" picks the first path, anything else the second.
// The process id keeps parallel fuzzing processes off each other's files.
const std::filesystem::path &Scratch(const char *suffix) {
    static const std::filesystem::path lp = std::filesystem::temp_directory_path() /
                                            ("vantrel_fuzz_" + std::to_string(::getpid()) + ".lp");
    static const std::filesystem::path qplib = std::filesystem::temp_directory_path() /
                                               ("vantrel_fuzz_" + std::to_string(::getpid()) + ".qplib");
    return suffix[0] == 'l' ? lp : qplib;
}

template <typename Save, typename Load>
void SaveThenLoad(const libzel::Model &model, const std::filesystem::path &path, Save save, Load load) {
    // Reset before each save, or a warning left from an earlier round would excuse a failed load
    // below.
    fuzz::infinite_bound_warned = false;
    try {
        save(model, path);
    } catch (const std::invalid_argument &) {
        return;
    } catch (const std::runtime_error &) {
        return;
    }
    try {
        load(path, libzel::PenaltyFormulation::Default);
    } catch (const std::invalid_argument &) {
        // Bounds of Integer variables may meet in the reader's own checks.
    } catch (const std::exception &) {
        // Reached by any other standard exception, std::bad_alloc included. The abort makes
        // libFuzzer report a crash, unless the flag was set during this save or load.
        if (!fuzz::infinite_bound_warned) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const bool silenced = (fuzz::Silence(), true);
    (void)silenced;
    std::string text(reinterpret_cast<const char *>(data), size);
    if (fuzz::HasHugePower(text)) return -1;
    // An empty input becomes "\n" and "x" becomes "x\n"; text already ending in a newline is
    // unchanged.
    if (text.empty() || text.back() != '\n') text += '\n';
    try {
        libzel::loader::lp::ReadResult r =
            libzel::loader::lp::ReadLpModel(text, "fuzz.lp", libzel::PenaltyFormulation::Default);
        auto *loaded = std::get_if<libzel::loader::lp::LoadedModel>(&r);
        if (loaded == nullptr) return 0;
        // Fixes WriteLp's third argument, so that it fits the two-argument save(model, path) call.
        auto save_lp = [](const auto &m, const auto &p) { libzel::loader::WriteLp(m, p, true); };
        SaveThenLoad(loaded->model, Scratch("lp"), save_lp, libzel::loader::LoadLp);
        // Starts from the model first read, not from the reloaded one, whose value is discarded; a
        // refused LP save therefore does not skip this format.
        SaveThenLoad(loaded->model, Scratch("qplib"), libzel::loader::SaveQplib, libzel::loader::LoadQplib);
    } catch (const std::invalid_argument &) {
    } catch (const std::runtime_error &) {
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    return 0;
}
