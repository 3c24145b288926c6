/*
 * Reads an order's state straight from the database, so webhook tests can check whether a
 * notification changed an order or left it as it was.
 */
#include "support/order_rows.h"

#include <gtest/gtest.h>

#include "support/json_body.h"
#include "support/pg_cluster.h"

namespace kestrova::testing {

std::string orderState(const std::string& databaseUrl, const std::string& orderId) {
  // Joins status, total, update time and shipment count into one text, e.g. "Pago|1500|<time>|1",
  // so a single comparison catches a change to any of them; orderId is pasted into the SQL as it
  // is.
  Rows rows = PgCluster::query(databaseUrl,
                               "SELECT status || '|' || total_cents || '|' || updated_at || '|' || "
                               "(SELECT count(*) FROM shipments WHERE order_id = o.id) FROM orders o WHERE id = '" +
                                   orderId + "'");
  return rows.empty() ? "<none>" : rows[0][0].value_or("NULL");
}

std::string orderStatus(const std::string& databaseUrl, const std::string& orderId) {
  return PgCluster::scalar(databaseUrl, "SELECT status FROM orders WHERE id = '" + orderId + "'").value_or("");
}

void expectNotificationOutcome(const std::string& databaseUrl, const HttpResponse& r, int status,
                               const std::string& orderId, const std::string& before, bool paid) {
  // rfind starting at 0 tests for a prefix: a 401 must carry an error message that begins with the
  // verification text.
  if (status == 401) {
    EXPECT_EQ(errorOf(r).rfind("webhook verification failed: ", 0), 0u) << r.body;
  }
  // When paid, only the status is checked; otherwise the whole joined state must equal `before`,
  // which has to come from orderState to match.
  if (paid) {
    EXPECT_EQ(orderStatus(databaseUrl, orderId), "Pago");
  } else {
    EXPECT_EQ(orderState(databaseUrl, orderId), before);
  }
}

}  // namespace kestrova::testing
