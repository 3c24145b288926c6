#pragma once
// Vendors' delivery and pickup settings in PostgreSQL.
#include <memory>
#include <optional>

#include "postgres/db.h"
#include "usecase/shipping_store.h"

namespace kestrova::postgres {

class PgShippingStore final : public usecase::ShippingStore {
 public:
  // `fields`: the field set of the schema the database has.
  explicit PgShippingStore(std::shared_ptr<Database> db, FieldSet fields = FieldSet::Current)
      : db_(std::move(db)), fields_(fields) {}

  Result<std::optional<domain::ShippingSettings>> GetShippingSettings(const Context&, const Uuid& vendorId) override;
  // The company and the settings in one batch (one round trip).
  VendorShipping GetVendorShipping(const Context&, const Uuid& vendorId) override;
  Status UpsertShippingSettings(const Context&, domain::ShippingSettings&) override;

 private:
  std::shared_ptr<Database> db_;
  FieldSet fields_;
};

}  // namespace kestrova::postgres
