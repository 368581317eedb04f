/*
 * Holds the help texts for the hybrid clients' parameters and the table that ties them to the
 * label and time_limit settings.
 */
#include "client/leap/leap_hybrid_docs.hpp"

namespace vantrel::detail {

const LeapHybridDocs leap_hybrid_docs{
    .parameters_type = "Parameters that the client sends with every request.",
    .time_limit_setter = {.summary = "A value in seconds, or a `datetime.timedelta`."},
};

const std::array<SettingHelp, 2> leap_hybrid_parameter_help{{
    {"label", nullptr},
    {"time_limit", &leap_hybrid_docs.time_limit_setter, true},
}};

}  // namespace vantrel::detail
