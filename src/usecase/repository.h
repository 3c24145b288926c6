#pragma once
// The store as the business service sees it. The PostgreSQL store
// (repository/postgres) implements it; tests may substitute their own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/filters.h"
#include "domain/records.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/uuid.h"

namespace kestrova::usecase {

// One page of a list plus the number of all matching rows. `items` is
// absent (nullopt) where the operation reports "nothing found" as null and
// an empty vector where it reports it as [].
template <class T>
struct ListResult {
  std::optional<std::vector<T>> items;
  std::int64_t total = 0;
};

// Single-row reads report "not found" as an Error of kind ErrorKind::NoRows.
// Database failures carry the server's message, e.g.
// "ERROR: duplicate key value violates unique constraint \"users_username_key\" (SQLSTATE 23505)".
class Repository {
 public:
  virtual ~Repository() = default;

  // companies and users
  virtual Status CreateCompany(const Context&, domain::Tenant&) = 0;
  virtual Result<ListResult<domain::Tenant>> ListCompanies(const Context&, const domain::CompanyFilter&) = 0;
  virtual Result<domain::Tenant> GetCompany(const Context&, const Uuid&) = 0;
  virtual Status UpdateCompany(const Context&, domain::Tenant&) = 0;
  virtual Status DeleteCompany(const Context&, const Uuid&) = 0;
  virtual Status CreateUser(const Context&, domain::User&) = 0;
  // Creates the user only while its company has no user yet; concurrent calls
  // for one company are serialised (row lock on the company).
  // Refusal: Error("company already has users", ErrorKind::Forbidden).
  // Unknown company: the no-rows error.
  virtual Status CreateFirstUser(const Context&, domain::User&) = 0;
  virtual Result<ListResult<domain::User>> ListUsers(const Context&, const domain::UserFilter&) = 0;
  virtual Result<domain::User> GetUser(const Context&, const Uuid&) = 0;
  virtual Result<domain::User> GetUserByUsername(const Context&, const std::string&) = 0;
  virtual Result<domain::User> GetUserByEmail(const Context&, const std::string&) = 0;
  virtual Status UpdateUser(const Context&, domain::User&) = 0;
  virtual Status DeleteUser(const Context&, const Uuid&) = 0;

  // catalogue and inventory
  virtual Status CreateProduct(const Context&, domain::Product&) = 0;
  virtual Result<ListResult<domain::Product>> ListProducts(const Context&, const domain::ProductFilter&) = 0;
  virtual Result<ListResult<domain::Product>> ListRecords(const Context&, const domain::RecordSearchFilter&) = 0;
  virtual Result<ListResult<domain::ProductWithDistance>> SearchProducts(const Context&,
                                                                         const domain::ProductSearchFilter&) = 0;
  virtual Result<domain::Product> GetProduct(const Context&, const Uuid&) = 0;
  virtual Status UpdateProduct(const Context&, domain::Product&) = 0;
  virtual Status DeleteProduct(const Context&, const Uuid&) = 0;
  virtual Result<domain::InventoryItem> AdjustInventory(const Context&, const Uuid& productId, std::int64_t delta,
                                                        const std::string& reason) = 0;
  virtual Result<ListResult<domain::InventoryItem>> ListInventory(const Context&, const domain::InventoryFilter&) = 0;
};

}  // namespace kestrova::usecase
