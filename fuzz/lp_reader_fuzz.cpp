// The LP reader over arbitrary text: every outcome is a model, a located
// message or one of the documented exceptions.
#include <new>
#include <stdexcept>
#include <string>

#include "fuzz_support.hpp"
#include "libzel/loader/read_lp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const bool silenced = (fuzz::Silence(), true);
    (void)silenced;
    std::string text(reinterpret_cast<const char *>(data), size);
    if (fuzz::HasHugePower(text)) return -1;
    if (text.empty() || text.back() != '\n') text += '\n';
    try {
        libzel::loader::lp::ReadLpModel(text, "fuzz.lp", libzel::PenaltyFormulation::Default);
    } catch (const std::invalid_argument &) {
    } catch (const std::runtime_error &) {
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    return 0;
}
