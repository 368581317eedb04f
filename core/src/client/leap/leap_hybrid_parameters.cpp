/*
 * Writes the parameter record as JSON: SettingsToJson fills the document with secrets masked, and
 * WriteRecordJson redacts it by key name before printing.
 */
#include "libzel/client/leap/leap_hybrid_parameters.hpp"

#include "libzel/client/settings_json.hpp"
#include "libzel/json/json_writer.hpp"

namespace libzel::detail {

std::string FormatLeapHybridParameters(const LeapHybridParameterValues &values, bool pretty) {
    json::MutableDocument document;
    SettingsToJson(values, document.Root(), SecretText::Masked);
    return WriteRecordJson(document.raw(), pretty);
}

}  // namespace libzel::detail
