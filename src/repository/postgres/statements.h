#pragma once
// The plain statements of the stores: column lists, INSERT and UPDATE texts
// made from the records' field descriptions, in one place. Each is built
// once at start-up; statements.cpp lists them in dependency order.
#include <string>

#include "repository/postgres/columns.h"

namespace kestrova::store {

// Companies: every column of domain::Tenant.
extern const Columns kCompanyColumnNames;
extern const std::string kCompanyColumns;
extern const std::string kInsertCompany;
extern const Columns kCompanyUpdateColumns;  // all but id and created_at; the id comes last
extern const std::string kUpdateCompany;
extern const std::string kSelectCompany;

// Users: every column of domain::User, the password hash included.
extern const Columns kUserColumnNames;
extern const std::string kUserColumns;
extern const std::string kInsertUser;
extern const Columns kUserUpdateColumns;  // all but id and created_at; the id comes last
extern const std::string kUpdateUser;
extern const std::string kSelectUserById;
extern const std::string kSelectUserByUsername;
extern const std::string kSelectUserByEmail;
extern const std::string kSelectNewestUser;  // of a company

// Products: the timestamps are the database's own (defaults and trigger).
extern const std::string kProductColumns;
extern const Columns kProductInsertColumns;
extern const std::string kInsertProduct;
extern const Columns kProductUpdateColumns;  // the fields a product change may set; the id comes last
extern const std::string kUpdateProduct;

// Stock adjustments: every column of domain::InventoryAdjustment.
extern const Columns kAdjustmentColumns;
extern const std::string kInsertAdjustment;

}  // namespace kestrova::store
