// The names of one section's keys, as the driver manager lists them: the
// data sources under "ODBC Data Sources", or the keys of one data source.
// A listing is made in the first area's room and again in a larger one
// while it may have been cut, so that every name is seen or the caller
// learns that it was not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/odbc_installer.h"

namespace registration {

// The first listing of a section's names gets this much room, NUL-separated
// names ended by an empty one.
inline constexpr std::size_t kNameAreaSize = 32000;
// A listing that may have been cut is made again in four times the room, up
// to this much: 4 MiB hold a hundred thousand names of forty bytes. Past it
// the stage fails rather than leave data sources unvisited.
inline constexpr std::size_t kNameAreaLimit = 4 * 1024 * 1024;
// How close to the area's end a whole listing may come. unixODBC stops
// before the first name that does not fit, and keeps at most 999 bytes of a
// name; iODBC fills a listing it cuts to the last byte. A listing that ends
// further from the end than this is whole.
inline constexpr std::size_t kListingSlack = 1024;

class NameList {
 public:
  enum class Listing {
    whole,        // every name is in the list
    mode_failed,  // the driver manager failed to set the mode
    failed,       // the driver manager failed the listing: its error record says why
    too_long,     // the names may not all fit in the largest area
    no_memory,    // no room could be had for a larger area
  };

  // Lists the section's keys in `mode` from `file`, first in kNameAreaSize
  // bytes, then fourfold, up to kNameAreaLimit, while the listing may have
  // been cut.
  [[nodiscard]] Listing list(platform::OdbcInstaller& odbc, std::uint16_t mode, const char* section,
                             const char* file);

  // Calls `visit` with each name, NUL-terminated inside the list, in list
  // order up to the first empty one, while it returns true. False when a
  // visit stopped the walk.
  template <typename Visit>
  bool for_each(Visit visit) const {
    if (area_ == nullptr) return true;
    for (const char* name = area_.get(); *name != '\0';) {
      const std::string_view current(name);
      if (!visit(current)) return false;
      name += current.size() + 1;
    }
    return true;
  }

  // Makes the list an empty one, as for a section that is not there.
  void clear() {
    if (area_ != nullptr) area_[0] = '\0';
  }

  [[nodiscard]] bool empty() const { return area_ == nullptr || area_[0] == '\0'; }

 private:
  [[nodiscard]] bool make_room(std::size_t size);
  [[nodiscard]] std::size_t listed_bytes() const;

  std::unique_ptr<char[]> area_;
  std::size_t size_ = 0;
};

}  // namespace registration
