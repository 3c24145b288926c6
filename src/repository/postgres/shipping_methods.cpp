// One row per vendor and method type: read by vendor, written by upserts in
// one transaction.
#include "repository/postgres/shipping_methods.h"

#include <string>

#include "repository/postgres/common.h"

namespace kestrova::store {

namespace {

// ORDER BY type gives callers the same order of methods on every read.
const std::string kSelectShippingMethods =
    "SELECT id, vendor_id, type, active, preparation_minutes, max_radius_km, min_fee_cents, price_per_km_cents, "
    "free_shipping_threshold_cents, pickup_address, pickup_hours, created_at, updated_at "
    "FROM shipping_methods WHERE vendor_id = $1 ORDER BY type";

// An existing row keeps its id and created_at.
const std::string kUpsertShippingMethod =
    "INSERT INTO shipping_methods (id, vendor_id, type, active, preparation_minutes, max_radius_km, min_fee_cents, "
    "price_per_km_cents, free_shipping_threshold_cents, pickup_address, pickup_hours, created_at, updated_at) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13) "
    "ON CONFLICT (vendor_id, type) DO UPDATE SET "
    "active = EXCLUDED.active, preparation_minutes = EXCLUDED.preparation_minutes, "
    "max_radius_km = EXCLUDED.max_radius_km, min_fee_cents = EXCLUDED.min_fee_cents, "
    "price_per_km_cents = EXCLUDED.price_per_km_cents, "
    "free_shipping_threshold_cents = EXCLUDED.free_shipping_threshold_cents, "
    "pickup_address = EXCLUDED.pickup_address, pickup_hours = EXCLUDED.pickup_hours, "
    "updated_at = EXCLUDED.updated_at";

}  // namespace

Result<usecase::ShippingMethods> ShippingMethodStore::GetShippingMethodsByVendor(const Context& ctx,
                                                                                const Uuid& vendorId) {
  return scanAllOrAbsent<domain::ShippingMethod>(db_->exec(ctx, kSelectShippingMethods, {param(vendorId)}));
}

// Each method in methods is stamped in place, so on success the caller's vector carries the
// CreatedAt and UpdatedAt values that were sent.
Status ShippingMethodStore::UpsertShippingMethods(const Context& ctx, std::vector<domain::ShippingMethod>& methods) {
  // An empty list succeeds without opening a transaction.
  if (methods.empty()) return {};
  auto tx = db_->begin(ctx);
  // If the transaction cannot be started, no upsert runs.
  if (!tx) return tx.error();
  // Cut to the microseconds the columns keep, so the records equal the rows.
  Timestamp now = Timestamp::nowUTC();
  // For example, nanos 987654321 becomes 987654000, so every method in this call shares one stamp.
  now.nanos = now.nanos / 1000 * 1000;
  for (auto& m : methods) {
    m.CreatedAt = now;
    m.UpdatedAt = now;
    // The parameters follow $1 to $13 of kUpsertShippingMethod, and each upsert runs inside tx.
    auto r = tx->exec(kUpsertShippingMethod,
                      {param(m.ID), param(m.VendorID), param(m.Type), param(m.Active), param(m.PreparationMinutes),
                       param(m.MaxRadiusKm), param(m.MinFeeCents), param(m.PricePerKmCents),
                       param(m.FreeShippingThresholdCents), param(m.PickupAddress), param(m.PickupHours),
                       param(m.CreatedAt), param(m.UpdatedAt)});
    // The first failing upsert returns at once, without reaching commit.
    if (!r) return r.error();
  }
  // The result of the commit is the result of the whole call.
  return tx->commit();
}

}  // namespace kestrova::store
