// The two forms of a check's report: a short text for a person, grouped by
// driver manager, and one JSON document for inventory tools (its schema is
// zephrane-odbc-check.schema.json beside this file).
#pragma once

#include <string>
#include <vector>

#include "check/decide.h"
#include "check/model.h"

namespace check {

[[nodiscard]] std::string text_report(const Inspection& inspection,
                                      const std::vector<Finding>& findings);
[[nodiscard]] std::string json_report(const Inspection& inspection,
                                      const std::vector<Finding>& findings);

}  // namespace check
