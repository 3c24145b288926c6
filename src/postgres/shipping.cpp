// One settings row per vendor: read by vendor, written by one upsert.
#include "postgres/shipping.h"

#include <string>

#include "postgres/common.h"

namespace kestrova::postgres {

namespace {

// The statements below name no column of a later migration: one text
// serves both field sets.
const std::string kSelectShippingSettings =
    "SELECT " + kShippingSettings.list(FieldSet::Current) + " FROM shipping_settings WHERE vendor_id = $1";

// The stored created_at of an existing row is never overwritten.
const std::string kUpsertShippingSettings = insertStatement("shipping_settings", kShippingSettings.columns(FieldSet::Current)) +
                                            " ON CONFLICT (vendor_id) DO UPDATE SET " +
                                            excludedAssignments(kShippingSettingsChange.columns(FieldSet::Current));

}  // namespace

Result<std::optional<domain::ShippingSettings>> PgShippingStore::GetShippingSettings(const Context& ctx,
                                                                                   const Uuid& vendorId) {
  auto r = db_->exec(ctx, kSelectShippingSettings, {param(vendorId)});
  if (!r) return r.error();
  if (r->empty()) return std::optional<domain::ShippingSettings>{};
  domain::ShippingSettings s;
  if (Status e = scanRow(r.value()[0], kShippingSettings, s, fields_); !e.ok()) return e.error();
  return std::optional<domain::ShippingSettings>{std::move(s)};
}

Status PgShippingStore::UpsertShippingSettings(const Context& ctx, domain::ShippingSettings& s) {
  // Cut to the microseconds the columns keep, so the record equals the row.
  Timestamp now = Timestamp::nowUTC();
  now.nanos = now.nanos / 1000 * 1000;
  s.UpdatedAt = now;
  if (s.CreatedAt.isZero()) s.CreatedAt = now;
  auto r = db_->exec(ctx, kUpsertShippingSettings, columnParams(s, kShippingSettings, fields_));
  if (!r) return r.error();
  return {};
}

}  // namespace kestrova::postgres
