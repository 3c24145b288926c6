// One settings row per vendor: read by vendor, written by one upsert.
#include "postgres/shipping.h"

#include <string>

#include "postgres/common.h"
#include "postgres/pipeline.h"
#include "postgres/statements.h"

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

namespace {

Result<std::optional<domain::ShippingSettings>> settingsFrom(const Result<pqxx::result>& r, FieldSet fields) {
  if (!r) return r.error();
  if (r->empty()) return std::optional<domain::ShippingSettings>{};
  domain::ShippingSettings s;
  if (Status e = scanRow(r.value()[0], kShippingSettings, s, fields); !e.ok()) return e.error();
  return std::optional<domain::ShippingSettings>{std::move(s)};
}

}  // namespace

Result<std::optional<domain::ShippingSettings>> PgShippingStore::GetShippingSettings(const Context& ctx,
                                                                                   const Uuid& vendorId) {
  return settingsFrom(db_->exec(ctx, kSelectShippingSettings, {param(vendorId)}), fields_);
}

usecase::ShippingStore::VendorShipping PgShippingStore::GetVendorShipping(const Context& ctx, const Uuid& vendorId) {
  const auto both = runEach(*db_, ctx, {{&kSelectCompany.get(fields_), {param(vendorId)}},
                                        {&kSelectShippingSettings, {param(vendorId)}}});
  return {scanOne<domain::Tenant>(both[0], kCompany, fields_), settingsFrom(both[1], fields_)};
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
