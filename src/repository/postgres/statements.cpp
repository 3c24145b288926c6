#include "repository/postgres/statements.h"

#include "domain/records.h"

namespace kestrova::store {

const Columns kCompanyColumnNames = columnsOf<domain::Tenant>();
const std::string kCompanyColumns = columnList(kCompanyColumnNames);
const std::string kInsertCompany = insertStatement("companies", kCompanyColumnNames);
const Columns kCompanyUpdateColumns = columnsOf<domain::Tenant>({"id", "created_at"});
const std::string kUpdateCompany = updateStatement("companies", kCompanyUpdateColumns, "id");
const std::string kSelectCompany = "SELECT " + kCompanyColumns + " FROM companies WHERE id = $1";

const Columns kUserColumnNames = columnsOf<domain::User>();
const std::string kUserColumns = columnList(kUserColumnNames);
const std::string kInsertUser = insertStatement("users", kUserColumnNames);
const Columns kUserUpdateColumns = columnsOf<domain::User>({"id", "created_at"});
const std::string kUpdateUser = updateStatement("users", kUserUpdateColumns, "id");
const std::string kSelectUserById = "SELECT " + kUserColumns + " FROM users WHERE id = $1";
const std::string kSelectUserByUsername = "SELECT " + kUserColumns + " FROM users WHERE username = $1";
const std::string kSelectUserByEmail = "SELECT " + kUserColumns + " FROM users WHERE email = $1";
const std::string kSelectNewestUser =
    "SELECT " + kUserColumns + " FROM users WHERE company_id = $1 ORDER BY created_at DESC LIMIT 1";

const std::string kProductColumns = columnList(columnsOf<domain::Product>());
const Columns kProductInsertColumns = columnsOf<domain::Product>({"created_at", "updated_at"});
const std::string kInsertProduct =
    insertStatement("products", kProductInsertColumns) + " RETURNING created_at, updated_at";
const Columns kProductUpdateColumns = {"seller_id", "name", "description", "batch", "expires_at", "price_cents",
                                       "stock"};
const std::string kUpdateProduct = updateStatement("products", kProductUpdateColumns, "id") + " RETURNING updated_at";

const Columns kAdjustmentColumns = columnsOf<domain::InventoryAdjustment>();
const std::string kInsertAdjustment = insertStatement("inventory_adjustments", kAdjustmentColumns);

}  // namespace kestrova::store
