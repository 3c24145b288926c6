#pragma once
// Vendors' per-method shipping settings in PostgreSQL (table shipping_methods).
#include <memory>
#include <vector>

#include "postgres/db.h"
#include "usecase/shipping_method_store.h"

namespace kestrova::postgres {

class PgShippingMethodStore final : public usecase::ShippingMethodStore {
 public:
  explicit PgShippingMethodStore(std::shared_ptr<Database> db) : db_(std::move(db)) {}

  Result<usecase::ShippingMethods> GetShippingMethodsByVendor(const Context&, const Uuid& vendorId) override;
  Status UpsertShippingMethods(const Context&, std::vector<domain::ShippingMethod>& methods) override;

 private:
  std::shared_ptr<Database> db_;
};

}  // namespace kestrova::postgres
