// The client kinds, in kind order. ClientVariant, the job and result
// variants, the Python-to-client dispatch and the typed signatures of the
// raw results all derive from this one list.
//
// A new kind brings its folders (core/.../client/<kind>/ with its SolveSteps,
// module/src/client/<kind>/ with its ClientKind and registration), one
// include and one entry here, and its registration in registration.hpp. The
// custom client stays last: it accepts any object.
#pragma once

#include <variant>

#include "client/ae/vantrel_ae_kind.hpp"
#include "client/brellwin/brellwin_kind.hpp"
#include "client/dwave/dwave_sampler_kind.hpp"
#include "client/fujitsu/fujitsu_da_kind.hpp"
#include "client/gurobi/gurobi_kind.hpp"
#include "client/hitachi/hitachi_kind.hpp"
#include "client/leap/leap_hybrid_kinds.hpp"
#include "client/toshiba/toshiba_sqbm2_kind.hpp"
#include "libzel/type_list.hpp"
#include "solve/custom_client.hpp"

namespace vantrel {

using ClientKinds = libzel::TypeList<libzel::VantrelAEClient, libzel::BrellwinClient, libzel::DWaveSamplerClient,
                                     libzel::LeapHybridSamplerClient, libzel::LeapHybridCQMSamplerClient,
                                     libzel::FujitsuDA4Client, libzel::ToshibaSQBM2Client, libzel::GurobiClient,
                                     libzel::HitachiClient, libzel::CustomClientWrapper>;

// The client of one solve, by kind.
using ClientVariant = ClientKinds::Apply<std::variant>;

}  // namespace vantrel
