// The ODBC installer API for one run's install destination, chosen once:
// the driver manager loaded into this process, or, in a destination that
// another account controls, the same calls made by a child that has become
// that account (odbc_installer_as_owner.h). Either way the driver manager is
// pointed at the run's configuration files (odbc_files.h) before it loads.
#pragma once

#include <string_view>

#include "platform/destination_path.h"
#include "platform/odbc_files.h"
#include "platform/odbc_installer.h"
#include "platform/odbc_installer_as_owner.h"
#include "platform/odbc_installer_loaded.h"
#include "platform/staged_configuration.h"
#include "platform/staged_configuration_posix.h"

namespace platform {

class DestinationOdbc {
 public:
  // `destination` as the run resolved and judged it once, at its start.
  explicit DestinationOdbc(const ResolvedDestination& destination);
  DestinationOdbc(const DestinationOdbc&) = delete;
  DestinationOdbc& operator=(const DestinationOdbc&) = delete;

  OdbcInstaller& odbc();
  // The run's configuration as a transaction: staged before the driver
  // manager's first call, committed after the last.
  StagedConfiguration& staging();

 private:
  struct ChosenFiles {
    explicit ChosenFiles(const ResolvedDestination& destination);
    OdbcFiles files;
  };

  ChosenFiles chosen_;
  TreeOwner owner_;
  bool as_owner_;
  LoadedOdbcInstaller loaded_;
  OwnerOdbcInstaller owner_served_;
  PosixStagedConfiguration staged_;
  OwnerStagedConfiguration owner_staged_;
};

}  // namespace platform
