#include "migration/migrate_legacy_configuration.h"

namespace migration {

// Placeholder until the migration lands.
installer::StageResult migrate_legacy_configuration(std::string_view, platform::ReportStream&,
                                                    platform::MigrationHost&) {
  return installer::StageResult::succeeded;
}

}  // namespace migration
