// How the check and the removal walk their command lines: options may come
// before or after the operands, and "--" ends them, so that an operand may
// begin with "-"; a lone "-" is an operand. (The setup reads its elements by
// position instead, as an installer package passes them.)
#pragma once

#include <string_view>

namespace cli {

enum class ArgumentKind { option, operand };

// Calls visit(kind, argument) for each element after the program's path,
// leaving out the "--" that ends the options, until a call returns false.
template <typename Visit>
void scan_arguments(int count, const char* const* elements, Visit visit) {
  bool options_ended = false;
  for (int i = 1; i < count; ++i) {
    const std::string_view argument(elements[i]);
    if (!options_ended && argument == "--") {
      options_ended = true;
      continue;
    }
    const bool option = !options_ended && argument.size() > 1 && argument.front() == '-';
    if (!visit(option ? ArgumentKind::option : ArgumentKind::operand, argument)) return;
  }
}

}  // namespace cli
