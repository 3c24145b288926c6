#pragma once
// The plain statements of the accounts and the catalogue, made from the
// records' projections (projections.h) in one place. Each is built once at
// start-up for both field sets (the earlier build's without the columns of
// later migrations); statements.cpp lists them in dependency order.
#include <string>

#include "postgres/projections.h"

namespace kestrova::postgres {

// Companies.
extern const PerFieldSet<std::string> kInsertCompany;
extern const PerFieldSet<std::string> kUpdateCompany;  // kCompanyChange, then the id
extern const PerFieldSet<std::string> kSelectCompany;

// Users.
extern const PerFieldSet<std::string> kInsertUser;
extern const PerFieldSet<std::string> kUpdateUser;  // kUserChange, then the id
extern const PerFieldSet<std::string> kSelectUserById;
extern const PerFieldSet<std::string> kSelectUserByUsername;
extern const PerFieldSet<std::string> kSelectUserByEmail;
extern const PerFieldSet<std::string> kSelectNewestUser;   // of a company
extern const PerFieldSet<std::string> kSelectNewestUsers;  // of each company of a uuid[], with its position

// Products.
extern const PerFieldSet<std::string> kInsertProduct;  // kProductInsert, returning kProductTimestamps
extern const std::string kUpdateProduct;               // kProductChange, then the id; returning kProductUpdatedAt

// Stock adjustments.
extern const std::string kInsertAdjustment;

}  // namespace kestrova::postgres
