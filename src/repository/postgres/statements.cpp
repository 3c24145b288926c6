/*
 * Defines the statement texts declared in statements.h, each built during static initialization
 * once per field set from the records' field descriptions. Later definitions read earlier ones
 * through get(set), so they depend on this file's definition order, which C++ initializes top to
 * bottom. Moving a definition above one it reads would use an object that is not yet constructed.
 */
#include "repository/postgres/statements.h"

#include "domain/records.h"

namespace kestrova::store {

// One value per field set, built by f(set).
#define KESTROVA_PER_SET(type, name, expr) \
  const PerFieldSet<type> name([](FieldSet set) -> type { return expr; })

KESTROVA_PER_SET(Columns, kCompanyColumnNames, columnsOf<domain::Tenant>({}, set));
KESTROVA_PER_SET(std::string, kCompanyColumns, columnList(kCompanyColumnNames.get(set)));
KESTROVA_PER_SET(std::string, kInsertCompany, insertStatement("companies", kCompanyColumnNames.get(set)));
// The update leaves out id and created_at, so those columns are never rewritten; updateParams
// appends rec.ID as the last parameter to fill the WHERE key.
KESTROVA_PER_SET(Columns, kCompanyUpdateColumns, columnsOf<domain::Tenant>({"id", "created_at"}, set));
KESTROVA_PER_SET(std::string, kUpdateCompany, updateStatement("companies", kCompanyUpdateColumns.get(set), "id"));
KESTROVA_PER_SET(std::string, kSelectCompany, "SELECT " + kCompanyColumns.get(set) + " FROM companies WHERE id = $1");

KESTROVA_PER_SET(Columns, kUserColumnNames, columnsOf<domain::User>({}, set));
KESTROVA_PER_SET(std::string, kUserColumns, columnList(kUserColumnNames.get(set)));
KESTROVA_PER_SET(std::string, kInsertUser, insertStatement("users", kUserColumnNames.get(set)));
KESTROVA_PER_SET(Columns, kUserUpdateColumns, columnsOf<domain::User>({"id", "created_at"}, set));
KESTROVA_PER_SET(std::string, kUpdateUser, updateStatement("users", kUserUpdateColumns.get(set), "id"));
KESTROVA_PER_SET(std::string, kSelectUserById, "SELECT " + kUserColumns.get(set) + " FROM users WHERE id = $1");
KESTROVA_PER_SET(std::string, kSelectUserByUsername,
                 "SELECT " + kUserColumns.get(set) + " FROM users WHERE username = $1");
KESTROVA_PER_SET(std::string, kSelectUserByEmail, "SELECT " + kUserColumns.get(set) + " FROM users WHERE email = $1");
KESTROVA_PER_SET(std::string, kSelectNewestUser,
                 "SELECT " + kUserColumns.get(set) + " FROM users WHERE company_id = $1 ORDER BY created_at DESC LIMIT 1");

KESTROVA_PER_SET(std::string, kProductColumns, columnList(columnsOf<domain::Product>({}, set)));
// created_at and updated_at are left to the database, and RETURNING hands them back to the caller.
KESTROVA_PER_SET(Columns, kProductInsertColumns, columnsOf<domain::Product>({"created_at", "updated_at"}, set));
KESTROVA_PER_SET(std::string, kInsertProduct,
                 insertStatement("products", kProductInsertColumns.get(set)) + " RETURNING created_at, updated_at");

#undef KESTROVA_PER_SET

// A fixed list that is the same under both field sets; its order sets the order of $1 to $7, and
// the id goes last.
const Columns kProductUpdateColumns = {"seller_id", "name", "description", "batch", "expires_at", "price_cents",
                                       "stock"};
// RETURNING updated_at gives back the value that the database set on the row.
const std::string kUpdateProduct = updateStatement("products", kProductUpdateColumns, "id") + " RETURNING updated_at";

// Built once with columnsOf's default field set as it is at initialization, not once per set.
const Columns kAdjustmentColumns = columnsOf<domain::InventoryAdjustment>();
const std::string kInsertAdjustment = insertStatement("inventory_adjustments", kAdjustmentColumns);

}  // namespace kestrova::store
