// Column specs that pick sheet columns 0, 1, 2, ... by index, one per type.
#pragma once

#include <initializer_list>
#include <vector>

#include "tabrix.h"

inline std::vector<xl_column_spec> IndexSpecs(std::initializer_list<int32_t> types) {
  std::vector<xl_column_spec> specs;
  for (int32_t type : types) {
    xl_column_spec spec{};
    spec.index = static_cast<int32_t>(specs.size());
    spec.type = type;
    specs.push_back(spec);
  }
  return specs;
}
