// One row per vendor and method type: read by vendor, written by upserts in
// one transaction.
#include "postgres/shipping_methods.h"

#include <string>

#include "postgres/common.h"

namespace kestrova::postgres {

namespace {

// The statements below name no column of a later migration: one text
// serves both field sets.
const std::string kSelectShippingMethods =
    "SELECT " + kShippingMethod.list(FieldSet::Current) + " FROM shipping_methods WHERE vendor_id = $1 ORDER BY type";

// An existing row keeps its id and created_at.
const std::string kUpsertShippingMethod = insertStatement("shipping_methods", kShippingMethod.columns(FieldSet::Current)) +
                                          " ON CONFLICT (vendor_id, type) DO UPDATE SET " +
                                          excludedAssignments(kShippingMethodChange.columns(FieldSet::Current));

}  // namespace

Result<usecase::ShippingMethods> PgShippingMethodStore::GetShippingMethodsByVendor(const Context& ctx,
                                                                                const Uuid& vendorId) {
  return scanAllOrAbsent<domain::ShippingMethod>(db_->exec(ctx, kSelectShippingMethods, {param(vendorId)}), kShippingMethod, fields_);
}

Status PgShippingMethodStore::UpsertShippingMethods(const Context& ctx, std::vector<domain::ShippingMethod>& methods) {
  if (methods.empty()) return {};
  auto tx = db_->begin(ctx);
  if (!tx) return tx.error();
  // Cut to the microseconds the columns keep, so the records equal the rows.
  Timestamp now = Timestamp::nowUTC();
  now.nanos = now.nanos / 1000 * 1000;
  for (auto& m : methods) {
    m.CreatedAt = now;
    m.UpdatedAt = now;
    auto r = tx->exec(kUpsertShippingMethod, columnParams(m, kShippingMethod, fields_));
    if (!r) return r.error();
  }
  return tx->commit();
}

}  // namespace kestrova::postgres
