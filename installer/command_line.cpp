#include "installer/command_line.h"

namespace installer {

namespace {

// The desktop starts a program with one "-psn_..." process-serial-number
// argument, and any argument that sorts after "-psn" counts as that start.
// std::string_view compares bytes as unsigned values, and a proper prefix
// sorts first, which is exactly the order this test needs.
bool sorts_after_dash_psn(std::string_view argument) { return argument > std::string_view("-psn"); }

bool scan_finds_post_phase(const ArgumentVector& arguments) {
  bool post_install_requested = false;
  bool post_upgrade_requested = false;
  for (int i = 1; i < arguments.count; ++i) {
    const std::string_view option(arguments.elements[i]);
    if (option == "-postinstall") post_install_requested = true;
    if (option == "-postupgrade") post_upgrade_requested = true;
    // "-preinstall", "-preupgrade" and anything else ask for nothing.
  }
  return post_install_requested || post_upgrade_requested;
}

}  // namespace

Destination destination_prefix(const ArgumentVector& arguments) {
  if (arguments.count < 3 || arguments.elements[2] == nullptr) return {false, {}};
  const std::string_view element(arguments.elements[2]);
  if (element == "/") return {false, {}};
  return {true, element};
}

InformationRequest information_request(const ArgumentVector& arguments) {
  if (arguments.count != 2 || arguments.elements[1] == nullptr) return InformationRequest::none;
  const std::string_view only(arguments.elements[1]);
  if (only == "--help") return InformationRequest::help;
  if (only == "--version") return InformationRequest::version;
  return InformationRequest::none;
}

bool run_has_work(const ArgumentVector& arguments) {
  if (arguments.count <= 0) return false;
  if (arguments.count == 1) return true;
  if (arguments.count == 2 && sorts_after_dash_psn(arguments.elements[1])) return true;
  return scan_finds_post_phase(arguments);
}

}  // namespace installer
