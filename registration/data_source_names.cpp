#include "registration/data_source_names.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace registration {

static_assert(kNameAreaLimit <= std::size_t(platform::kLargestProfileArea),
              "every driver-manager backend serves the largest listing whole");

bool NameList::make_room(std::size_t size) {
  if (size_ != size) {
    area_.reset(new (std::nothrow) char[size]);
    size_ = area_ != nullptr ? size : 0;
    if (area_ == nullptr) return false;
  }
  // unixODBC does not always end the list with an empty name; a cleared
  // area makes whatever it leaves end with one.
  std::memset(area_.get(), 0, size_);
  return true;
}

// Up to the list's ending empty name, or the whole area when it has none:
// the driver manager's count alone is not trusted to tell.
std::size_t NameList::listed_bytes() const {
  for (std::size_t at = 0; at + 1 < size_; ++at) {
    if (area_[at] == '\0' && (at == 0 || area_[at - 1] == '\0')) return at;
  }
  return size_;
}

NameList::Listing NameList::list(platform::OdbcInstaller& odbc, std::uint16_t mode,
                                 const char* section, const char* file) {
  for (std::size_t size = kNameAreaSize;;
       size = size * 4 < kNameAreaLimit ? size * 4 : kNameAreaLimit) {
    if (!make_room(size)) return Listing::no_memory;
    if (!odbc.SQLSetConfigMode(mode)) return Listing::mode_failed;
    const int placed =
        odbc.SQLGetPrivateProfileString(section, nullptr, "", area_.get(), int(size_), file);
    if (placed < 0) {
      clear();
      return Listing::failed;
    }
    if (std::max(std::size_t(placed), listed_bytes()) + kListingSlack < size_) {
      // Whole, and so ended well before the area's last two bytes.
      area_[size_ - 2] = '\0';
      area_[size_ - 1] = '\0';
      return Listing::whole;
    }
    if (size_ == kNameAreaLimit) {
      area_[0] = '\0';  // a cut list is never walked
      return Listing::too_long;
    }
  }
}

}  // namespace registration
