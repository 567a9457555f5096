#include "platform/destination_odbc.h"

#include "platform/destination_tree.h"

namespace platform {

// A run whose files cannot be told still gets a driver manager: its calls
// then fail where no file can be found, and the stages report that.
DestinationOdbc::ChosenFiles::ChosenFiles(bool destination_given, std::string_view prefix) {
  (void)choose_odbc_files(destination_given, prefix, files);
}

DestinationOdbc::DestinationOdbc(bool destination_given, std::string_view prefix)
    : chosen_(destination_given, prefix),
      as_owner_(destination_open_to_others(destination_given, prefix, owner_)),
      loaded_(chosen_.files),
      owner_served_(chosen_.files, owner_),
      staged_(chosen_.files, loaded_),
      owner_staged_(owner_served_) {}

OdbcInstaller& DestinationOdbc::odbc() {
  return as_owner_ ? static_cast<OdbcInstaller&>(owner_served_) : loaded_;
}

}  // namespace platform

namespace platform {

StagedConfiguration& DestinationOdbc::staging() {
  return as_owner_ ? static_cast<StagedConfiguration&>(owner_staged_) : staged_;
}

}  // namespace platform
