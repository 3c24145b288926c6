/*
 * Finds a method's slot in kCountedMethods; any method not listed falls to the last slot, "other".
 */
#include "http/metrics.h"

namespace kestrova::http {

std::size_t countedMethod(std::string_view method) {
  for (std::size_t i = 0; i + 1 < kCountedMethods.size(); ++i)
    if (kCountedMethods[i] == method) return i;
  return kCountedMethods.size() - 1;
}

}  // namespace kestrova::http
