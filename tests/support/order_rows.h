#pragma once
// Reading stored orders in end-to-end tests, to see what a request changed.
#include <string>

#include "support/http_client.h"

namespace kestrova::testing {

// The stored order and the number of its shipments as one text, to compare
// before and after a request; "<none>" when there is no such order.
std::string orderState(const std::string& databaseUrl, const std::string& orderId);

// The stored status of an order ("" when NULL); throws when there is no such order.
std::string orderStatus(const std::string& databaseUrl, const std::string& orderId);

// Checks what a provider notification answered with `r` did to an order whose
// orderState was `before`: when `status` (the status the caller expects) is
// 401 the answer says "webhook verification failed: ...", and the order is now
// "Pago" when `paid`, otherwise unchanged. The caller checks the status itself.
void expectNotificationOutcome(const std::string& databaseUrl, const HttpResponse& r, int status,
                               const std::string& orderId, const std::string& before, bool paid);

}  // namespace kestrova::testing
