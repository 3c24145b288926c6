#pragma once
// The plain statements of the stores: column lists, INSERT and UPDATE texts
// made from the records' field descriptions, in one place. Each is built
// once at start-up for both field sets (the earlier build's without the
// columns of later migrations); statements.cpp lists them in dependency order.
#include <string>

#include "repository/postgres/columns.h"

namespace kestrova::store {

// Companies: every column of domain::Tenant.
extern const PerFieldSet<Columns> kCompanyColumnNames;
extern const PerFieldSet<std::string> kCompanyColumns;
extern const PerFieldSet<std::string> kInsertCompany;
extern const PerFieldSet<Columns> kCompanyUpdateColumns;  // all but id and created_at; the id comes last
extern const PerFieldSet<std::string> kUpdateCompany;
extern const PerFieldSet<std::string> kSelectCompany;

// Users: every column of domain::User, the password hash included.
extern const PerFieldSet<Columns> kUserColumnNames;
extern const PerFieldSet<std::string> kUserColumns;
extern const PerFieldSet<std::string> kInsertUser;
extern const PerFieldSet<Columns> kUserUpdateColumns;  // all but id and created_at; the id comes last
extern const PerFieldSet<std::string> kUpdateUser;
extern const PerFieldSet<std::string> kSelectUserById;
extern const PerFieldSet<std::string> kSelectUserByUsername;
extern const PerFieldSet<std::string> kSelectUserByEmail;
extern const PerFieldSet<std::string> kSelectNewestUser;  // of a company

// Products: the timestamps are the database's own (defaults and trigger).
extern const PerFieldSet<std::string> kProductColumns;
extern const PerFieldSet<Columns> kProductInsertColumns;
extern const PerFieldSet<std::string> kInsertProduct;
extern const Columns kProductUpdateColumns;  // the fields a product change may set; the id comes last
extern const std::string kUpdateProduct;

// Stock adjustments: every column of domain::InventoryAdjustment.
extern const Columns kAdjustmentColumns;
extern const std::string kInsertAdjustment;

}  // namespace kestrova::store
