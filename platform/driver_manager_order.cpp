/*
 * Turns the comma-separated names fixed at build time into a list of known driver managers, built
 * on the first call and shared by later ones.
 */
#include <array>
#include <cstring>

#include "platform/driver_manager.h"

namespace platform {

namespace {

constexpr std::array<const DriverManager*, 2> kKnown{&kUnixOdbc, &kIodbc};

// ZEPHRANE_DRIVER_MANAGER_ORDER is "name,name,...", checked by CMake.
struct Order {
  std::array<const DriverManager*, kKnown.size()> managers{};
  std::size_t count = 0;

  Order() {
    const char* at = ZEPHRANE_DRIVER_MANAGER_ORDER;
    while (*at != '\0' && count < managers.size()) {
      const char* end = std::strchr(at, ',');
      const std::size_t length = end != nullptr ? std::size_t(end - at) : std::strlen(at);
      for (const DriverManager* known : kKnown) {
        if (std::strlen(known->name) == length && std::strncmp(known->name, at, length) == 0) {
          managers[count++] = known;
        }
      }
      // For "iodbc,unixodbc" the first pass moves 5 characters plus the comma; the last name has
      // no comma, so `at` stops on the terminating NUL.
      at += length + (end != nullptr ? 1 : 0);
    }
  }
};

}  // namespace

std::span<const DriverManager* const> driver_managers_in_order() {
  static const Order order;
  return {order.managers.data(), order.count};
}

}  // namespace platform
