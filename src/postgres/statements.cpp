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
namespace {
// The newest user of the company named by `company` (an expression).
std::string newestUserOf(FieldSet set, const std::string& company) {
  return "SELECT " + kUser.list(set) + " FROM users WHERE company_id = " + company +
         " ORDER BY created_at DESC LIMIT 1";
}
}  // namespace
KESTROVA_PER_SET(std::string, kSelectNewestUser, newestUserOf(set, "$1"));
// One row per company of $1 that has a user, its position (from 1) in `pos`;
// the same read as kSelectNewestUser for each, in one statement.
KESTROVA_PER_SET(std::string, kSelectNewestUsers,
                 "SELECT c.pos, u.* FROM unnest($1::uuid[]) WITH ORDINALITY AS c(company, pos) CROSS JOIN LATERAL (" +
                     newestUserOf(set, "c.company") + ") AS u");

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
