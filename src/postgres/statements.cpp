#include "postgres/statements.h"

namespace kestrova::postgres {

// One value per field set, built by f(set).
#define KESTROVA_PER_SET(type, name, expr) \
  const PerFieldSet<type> name([](FieldSet set) -> type { return expr; })

KESTROVA_PER_SET(std::string, kInsertCompany, insertStatement("companies", kCompany.columns(set)));
KESTROVA_PER_SET(std::string, kUpdateCompany, updateStatement("companies", kCompanyChange.columns(set), "id"));
KESTROVA_PER_SET(std::string, kSelectCompany, "SELECT " + kCompany.list(set) + " FROM companies WHERE id = $1");

KESTROVA_PER_SET(std::string, kInsertUser, insertStatement("users", kUser.columns(set)));
KESTROVA_PER_SET(std::string, kUpdateUser, updateStatement("users", kUserChange.columns(set), "id"));
KESTROVA_PER_SET(std::string, kSelectUserById, "SELECT " + kUser.list(set) + " FROM users WHERE id = $1");
KESTROVA_PER_SET(std::string, kSelectUserByUsername, "SELECT " + kUser.list(set) + " FROM users WHERE username = $1");
KESTROVA_PER_SET(std::string, kSelectUserByEmail, "SELECT " + kUser.list(set) + " FROM users WHERE email = $1");
KESTROVA_PER_SET(std::string, kSelectNewestUser,
                 "SELECT " + kUser.list(set) + " FROM users WHERE company_id = $1 ORDER BY created_at DESC LIMIT 1");

KESTROVA_PER_SET(std::string, kInsertProduct,
                 insertStatement("products", kProductInsert.columns(set)) + " RETURNING " +
                     kProductTimestamps.list(set));

#undef KESTROVA_PER_SET

// The two below name no column of a later migration: one text serves both
// field sets.
const std::string kUpdateProduct = updateStatement("products", kProductChange.columns(FieldSet::Current), "id") +
                                   " RETURNING " + kProductUpdatedAt.list(FieldSet::Current);

const std::string kInsertAdjustment =
    insertStatement("inventory_adjustments", kAdjustment.columns(FieldSet::Current));

}  // namespace kestrova::postgres
