// Where deprecation warnings and help texts send users of retired entry points.
#pragma once

namespace vantrel {

inline constexpr char kMigrationGuideUrl[] = "https://vantrel.readthedocs.io/en/latest/migration.html";

}  // namespace vantrel
