// The plain statements made from the records' field descriptions read as
// the SQL they stand for, and their parameters follow the same columns.
#include <gtest/gtest.h>

#include "domain/records.h"
#include "repository/postgres/statements.h"

namespace kestrova::store {
namespace {

TEST(Statements, GeneratedTextsAreTheExpectedSql) {
  const struct {
    const std::string& generated;
    const char* want;
  } cases[] = {
      {kCompanyColumns,
       "id, cnpj, corporate_name, category, license_number, is_verified, latitude, longitude, city, state, phone, "
       "operating_hours, is_24_hours, created_at, updated_at"},
      {kInsertCompany,
       "INSERT INTO companies (id, cnpj, corporate_name, category, license_number, is_verified, latitude, longitude, "
       "city, state, phone, operating_hours, is_24_hours, created_at, updated_at) "
       "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15)"},
      {kUpdateCompany,
       "UPDATE companies SET cnpj = $1, corporate_name = $2, category = $3, license_number = $4, is_verified = $5, "
       "latitude = $6, longitude = $7, city = $8, state = $9, phone = $10, operating_hours = $11, "
       "is_24_hours = $12, updated_at = $13 WHERE id = $14"},
      {kSelectCompany,
       "SELECT id, cnpj, corporate_name, category, license_number, is_verified, latitude, longitude, city, state, "
       "phone, operating_hours, is_24_hours, created_at, updated_at FROM companies WHERE id = $1"},
      {kUserColumns,
       "id, company_id, role, name, username, email, email_verified, password_hash, created_at, updated_at"},
      {kInsertUser,
       "INSERT INTO users (id, company_id, role, name, username, email, email_verified, password_hash, created_at, "
       "updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)"},
      {kUpdateUser,
       "UPDATE users SET company_id = $1, role = $2, name = $3, username = $4, email = $5, email_verified = $6, "
       "password_hash = $7, updated_at = $8 WHERE id = $9"},
      {kSelectUserByEmail,
       "SELECT id, company_id, role, name, username, email, email_verified, password_hash, created_at, updated_at "
       "FROM users WHERE email = $1"},
      {kSelectNewestUser,
       "SELECT id, company_id, role, name, username, email, email_verified, password_hash, created_at, updated_at "
       "FROM users WHERE company_id = $1 ORDER BY created_at DESC LIMIT 1"},
      {kProductColumns,
       "id, seller_id, ean_code, name, description, manufacturer, category, subcategory, batch, expires_at, "
       "price_cents, stock, observations, created_at, updated_at"},
      {kInsertProduct,
       "INSERT INTO products (id, seller_id, ean_code, name, description, manufacturer, category, subcategory, "
       "batch, expires_at, price_cents, stock, observations) "
       "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13) RETURNING created_at, updated_at"},
      {kUpdateProduct,
       "UPDATE products SET seller_id = $1, name = $2, description = $3, batch = $4, expires_at = $5, "
       "price_cents = $6, stock = $7 WHERE id = $8 RETURNING updated_at"},
      {kInsertAdjustment,
       "INSERT INTO inventory_adjustments (id, product_id, delta, reason, created_at) VALUES ($1, $2, $3, $4, $5)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.generated, c.want);
}

TEST(Statements, ParametersFollowTheColumnsWithDatesAsCalendarDays) {
  domain::Product p;
  p.ID = *Uuid::parse("0190a5e0-0000-7000-8000-000000000001");
  p.SellerID = *Uuid::parse("0190a5e0-0000-7000-8000-0000000000c1");
  p.Name = "Dipirona";
  p.ExpiresAt = *Timestamp::parseRFC3339("2026-05-01T23:30:00-03:00");
  p.PriceCents = 1250;
  p.Stock = -3;
  const Params params = columnParams(p, kProductUpdateColumns);
  const Params want = {p.SellerID.str(), "Dipirona", "", "", "2026-05-01", "1250", "-3"};
  EXPECT_EQ(params, want);
  ASSERT_EQ(columnParams(p, kProductInsertColumns).size(), 13u);
  EXPECT_EQ(columnParams(p, kProductInsertColumns)[0], p.ID.str());

  domain::User u;
  u.PasswordHash = "$2a$10$hash";
  u.EmailVerified = true;
  const Params user = columnParams(u, kUserColumnNames);
  ASSERT_EQ(user.size(), 10u);
  EXPECT_EQ(user[6], "true");
  EXPECT_EQ(user[7], "$2a$10$hash");  // a column although never part of JSON
}

}  // namespace
}  // namespace kestrova::store
