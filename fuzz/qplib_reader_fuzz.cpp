// The QPLIB reader over arbitrary text: a model or a documented exception.
#include <new>
#include <stdexcept>
#include <string>

#include "fuzz_support.hpp"
#include "libzel/loader/parse_qplib.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The static initialiser runs Silence() on the first input alone; the comma expression
    // supplies the bool.
    static const bool silenced = (fuzz::Silence(), true);
    (void)silenced;
    const std::string text(reinterpret_cast<const char *>(data), size);
    // Returning -1 tells libFuzzer to keep the input out of its corpus; such text never reaches
    // ParseQplib.
    if (fuzz::AnnouncesHugeCounts(text)) return -1;
    try {
        libzel::loader::qplib::ParseQplib(text, libzel::PenaltyFormulation::Default);
    } catch (const std::invalid_argument &) {
    } catch (const std::runtime_error &) {
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    return 0;
}
