// One settings row per vendor: read by vendor, written by one upsert.
#include "repository/postgres/shipping.h"

#include <string>

#include "repository/postgres/common.h"

namespace kestrova::store {

namespace {

// Returns at most one row, because vendor_id is the conflict key of the upsert below and so must
// be unique.
const std::string kSelectShippingSettings =
    "SELECT vendor_id, active, max_radius_km, price_per_km_cents, min_fee_cents, free_shipping_threshold_cents, "
    "pickup_active, pickup_address, pickup_hours, latitude, longitude, created_at, updated_at "
    "FROM shipping_settings WHERE vendor_id = $1";

// The stored created_at of an existing row is never overwritten.
const std::string kUpsertShippingSettings =
    "INSERT INTO shipping_settings (vendor_id, active, max_radius_km, price_per_km_cents, min_fee_cents, "
    "free_shipping_threshold_cents, pickup_active, pickup_address, pickup_hours, latitude, longitude, created_at, "
    "updated_at) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13) "
    "ON CONFLICT (vendor_id) DO UPDATE SET "
    "active = EXCLUDED.active, max_radius_km = EXCLUDED.max_radius_km, "
    "price_per_km_cents = EXCLUDED.price_per_km_cents, min_fee_cents = EXCLUDED.min_fee_cents, "
    "free_shipping_threshold_cents = EXCLUDED.free_shipping_threshold_cents, "
    "pickup_active = EXCLUDED.pickup_active, pickup_address = EXCLUDED.pickup_address, "
    "pickup_hours = EXCLUDED.pickup_hours, latitude = EXCLUDED.latitude, longitude = EXCLUDED.longitude, "
    "updated_at = EXCLUDED.updated_at";

}  // namespace

// A vendor with no settings row yields an empty optional rather than an error.
Result<std::optional<domain::ShippingSettings>> ShippingStore::GetShippingSettings(const Context& ctx,
                                                                                   const Uuid& vendorId) {
  auto r = db_->exec(ctx, kSelectShippingSettings, {param(vendorId)});
  if (!r) return r.error();
  if (r->empty()) return std::optional<domain::ShippingSettings>{};
  domain::ShippingSettings s;
  // A scan failure is returned as the error, and no partial settings are handed back.
  if (Status e = scanRow(r.value()[0], s); !e.ok()) return e.error();
  return std::optional<domain::ShippingSettings>{std::move(s)};
}

// Mutates s: UpdatedAt is always set to now, and CreatedAt is set to now only when it is still
// zero, so the caller holds the stamps that were written.
Status ShippingStore::UpsertShippingSettings(const Context& ctx, domain::ShippingSettings& s) {
  // Cut to the microseconds the columns keep, so the record equals the row.
  Timestamp now = Timestamp::nowUTC();
  // For example, nanos 123456789 becomes 123456000.
  now.nanos = now.nanos / 1000 * 1000;
  s.UpdatedAt = now;
  if (s.CreatedAt.isZero()) s.CreatedAt = now;
  // The parameter order must match $1 to $13 in the column list of kUpsertShippingSettings.
  auto r = db_->exec(ctx, kUpsertShippingSettings,
                     {param(s.VendorID), param(s.Active), param(s.MaxRadiusKm), param(s.PricePerKmCents),
                      param(s.MinFeeCents), param(s.FreeShippingThresholdCents), param(s.PickupActive),
                      param(s.PickupAddress), param(s.PickupHours), param(s.Latitude), param(s.Longitude),
                      param(s.CreatedAt), param(s.UpdatedAt)});
  // A failed statement is passed on, and a success carries no value.
  if (!r) return r.error();
  return {};
}

}  // namespace kestrova::store
