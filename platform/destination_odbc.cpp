#include "platform/destination_odbc.h"

#include "platform/destination_tree.h"

namespace platform {

// A run whose files cannot be told still gets a driver manager: its calls
// then fail where no file can be found, and the stages report that.
DestinationOdbc::ChosenFiles::ChosenFiles(const ResolvedDestination& destination) {
  (void)choose_resolved_odbc_files(destination.given, destination.prefix.view(), files);
}

DestinationOdbc::DestinationOdbc(const ResolvedDestination& destination)
    : chosen_(destination),
      owner_(destination.owner),
      as_owner_(destination.open_to_others),
      loaded_(chosen_.files),
      owner_served_(chosen_.files, owner_),
      staged_(chosen_.files, loaded_),
      owner_staged_(owner_served_) {}

OdbcInstaller& DestinationOdbc::odbc() {
  return as_owner_ ? static_cast<OdbcInstaller&>(owner_served_) : loaded_;
}

StagedConfiguration& DestinationOdbc::staging() {
  return as_owner_ ? static_cast<StagedConfiguration&>(owner_staged_) : staged_;
}

}  // namespace platform
