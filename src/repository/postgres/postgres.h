/*
 * Declares the PostgreSQL repository that implements usecase::Repository for companies, users,
 * products and inventory over one shared Database handle. ApplyMigrations is not an override of
 * the interface, so start-up code must call it directly on this class before the store is used.
 * database() gives callers the same handle the repository uses.
 */
#pragma once
// The PostgreSQL store: every SQL statement of the marketplace.
#include <memory>

#include "repository/postgres/db.h"
#include "usecase/repository.h"

namespace kestrova::store {

class Repository final : public usecase::Repository {
 public:
  // Takes shared ownership of the handle, so the Database lives at least as long as this
  // repository.
  explicit Repository(std::shared_ptr<Database> db) : db_(std::move(db)) {}

  // Brings the schema up to date (called once at start-up).
  Status ApplyMigrations(const Context& ctx);

  // companies and users
  Status CreateCompany(const Context&, domain::Tenant&) override;
  Result<usecase::ListResult<domain::Tenant>> ListCompanies(const Context&, const domain::CompanyFilter&) override;
  Result<domain::Tenant> GetCompany(const Context&, const Uuid&) override;
  Status UpdateCompany(const Context&, domain::Tenant&) override;
  Status DeleteCompany(const Context&, const Uuid&) override;
  Status CreateUser(const Context&, domain::User&) override;
  Status CreateFirstUser(const Context&, domain::User&) override;
  Result<usecase::ListResult<domain::User>> ListUsers(const Context&, const domain::UserFilter&) override;
  Result<domain::User> GetUser(const Context&, const Uuid&) override;
  Result<domain::User> GetUserByUsername(const Context&, const std::string&) override;
  Result<domain::User> GetUserByEmail(const Context&, const std::string&) override;
  Status UpdateUser(const Context&, domain::User&) override;
  Status DeleteUser(const Context&, const Uuid&) override;

  // catalogue and inventory
  Status CreateProduct(const Context&, domain::Product&) override;
  Result<usecase::ListResult<domain::Product>> ListProducts(const Context&, const domain::ProductFilter&) override;
  Result<usecase::ListResult<domain::Product>> ListRecords(const Context&,
                                                           const domain::RecordSearchFilter&) override;
  Result<usecase::ListResult<domain::ProductWithDistance>> SearchProducts(
      const Context&, const domain::ProductSearchFilter&) override;
  Result<domain::Product> GetProduct(const Context&, const Uuid&) override;
  Status UpdateProduct(const Context&, domain::Product&) override;
  Status DeleteProduct(const Context&, const Uuid&) override;
  // delta is signed, so one call can either add stock or remove it, with reason describing the
  // change.
  Result<domain::InventoryItem> AdjustInventory(const Context&, const Uuid& productId, std::int64_t delta,
                                                const std::string& reason) override;
  Result<usecase::ListResult<domain::InventoryItem>> ListInventory(const Context&,
                                                                   const domain::InventoryFilter&) override;

  // The reference points into the shared Database and stays valid while any owner of db_ is alive.
  Database& database() { return *db_; }

 private:
  std::shared_ptr<Database> db_;
};

}  // namespace kestrova::store
