// Operating-system services the legacy-configuration migration needs.
#pragma once

namespace platform {

class MigrationHost {
 public:
  virtual ~MigrationHost() = default;
};

class PosixMigrationHost final : public MigrationHost {};

}  // namespace platform
