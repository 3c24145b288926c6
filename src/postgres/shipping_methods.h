#pragma once
// Vendors' per-method shipping settings in PostgreSQL (table shipping_methods).
#include <memory>
#include <vector>

#include "postgres/db.h"
#include "usecase/shipping_method_store.h"

namespace kestrova::postgres {

class PgShippingMethodStore final : public usecase::ShippingMethodStore {
 public:
  // `fields`: the field set of the schema the database has.
  explicit PgShippingMethodStore(std::shared_ptr<Database> db, FieldSet fields = FieldSet::Current)
      : db_(std::move(db)), fields_(fields) {}

  Result<usecase::ShippingMethods> GetShippingMethodsByVendor(const Context&, const Uuid& vendorId) override;
  Status UpsertShippingMethods(const Context&, std::vector<domain::ShippingMethod>& methods) override;

 private:
  std::shared_ptr<Database> db_;
  FieldSet fields_;
};

}  // namespace kestrova::postgres
