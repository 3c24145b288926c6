#pragma once
// Vendors' delivery and pickup settings in PostgreSQL.
#include <memory>
#include <optional>

#include "postgres/db.h"
#include "usecase/shipping_store.h"

namespace kestrova::postgres {

class PgShippingStore final : public usecase::ShippingStore {
 public:
  explicit PgShippingStore(std::shared_ptr<Database> db) : db_(std::move(db)) {}

  Result<std::optional<domain::ShippingSettings>> GetShippingSettings(const Context&, const Uuid& vendorId) override;
  Status UpsertShippingSettings(const Context&, domain::ShippingSettings&) override;

 private:
  std::shared_ptr<Database> db_;
};

}  // namespace kestrova::postgres
