/*
 * Declares the Service that the endpoints call for companies and users, registration and
 * authentication, and the catalogue and inventory. Every operation takes a Context first; those
 * that report only success or failure return Status, the others a Result holding the record, page
 * or token. The service holds its repository, payment gateway and notification service as shared
 * pointers, with the settings given at construction, which its const operations only read.
 */
#pragma once
// The marketplace's business rules between the endpoints and the store.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "domain/records.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/time.h"
#include "usecase/interfaces.h"
#include "usecase/repository.h"

namespace kestrova::usecase {

// A signed token and its expiry instant (server's local zone).
struct IssuedToken {
  std::string token;
  Timestamp expiresAt;
};

class Service {
 public:
  // Members are initialised in their declaration order, not this parameter order: jwtSecret_ and
  // tokenTTL_ come before marketplaceCommission_.
  Service(std::shared_ptr<Repository> repo, std::shared_ptr<PaymentGateway> pay,
          std::shared_ptr<NotificationService> notify, double marketplaceCommission, const std::string& jwtSecret,
          std::int64_t tokenTTL, std::string passwordPepper);

  // Companies and users.
  Status RegisterCompany(const Context&, domain::Tenant&) const;
  // Filters are taken by value, so the service may adjust its copy without touching the caller's.
  Result<domain::CompanyPage> ListCompanies(const Context&, domain::CompanyFilter, int page, int pageSize) const;
  Result<domain::Tenant> GetCompany(const Context&, const Uuid&) const;
  Status UpdateCompany(const Context&, domain::Tenant&) const;
  Status DeleteCompany(const Context&, const Uuid&) const;
  Result<domain::Tenant> VerifyCompany(const Context&, const Uuid&) const;
  Status CreateUser(const Context&, domain::User&, const std::string& password) const;
  Result<domain::UserPage> ListUsers(const Context&, domain::UserFilter, int page, int pageSize) const;
  Result<domain::User> GetUser(const Context&, const Uuid&) const;
  Status UpdateUser(const Context&, domain::User&, const std::string& newPassword) const;
  Status DeleteUser(const Context&, const Uuid&) const;

  // Registration and authentication.
  // joinOnlyEmpty: an existing company may only be joined while it has no user.
  Status RegisterAccount(const Context&, std::optional<domain::Tenant> company, domain::User& user,
                         const std::string& password, bool joinOnlyEmpty = false) const;
  // Authenticate and RefreshToken both return the token together with its expiry instant, so a
  // caller does not have to decode the token to learn when it ends.
  Result<IssuedToken> Authenticate(const Context&, const std::string& identifier, const std::string& password) const;
  Result<IssuedToken> RefreshToken(const Context&, const std::string& token) const;
  Result<IssuedToken> CreatePasswordResetToken(const Context&, const std::string& email) const;
  Status ResetPassword(const Context&, const std::string& token, const std::string& newPassword) const;
  Result<domain::User> VerifyEmail(const Context&, const std::string& token) const;

  // Catalogue and inventory.
  Status RegisterProduct(const Context&, domain::Product&) const;
  Result<domain::ProductPage> ListProducts(const Context&, domain::ProductFilter, int page, int pageSize) const;
  Result<domain::ProductSearchPage> SearchProducts(const Context&, domain::ProductSearchFilter, int page,
                                                   int pageSize) const;
  Result<domain::PaginationResponse> ListRecords(const Context&, const domain::SearchRequest&) const;
  Result<domain::InventoryPage> ListInventory(const Context&, domain::InventoryFilter, int page, int pageSize) const;
  Result<domain::Product> GetProduct(const Context&, const Uuid&) const;
  Status UpdateProduct(const Context&, domain::Product&) const;
  Status DeleteProduct(const Context&, const Uuid&) const;
  // delta is signed, so one call takes both increases and decreases of stock.
  Result<domain::InventoryItem> AdjustInventory(const Context&, const Uuid& productId, std::int64_t delta,
                                                const std::string& reason) const;

 private:
  std::string pepperPassword(const std::string& password) const;
  Result<IssuedToken> issueAccessToken(const domain::User& user) const;

  std::shared_ptr<Repository> repo_;
  std::shared_ptr<PaymentGateway> pay_;
  std::shared_ptr<NotificationService> notify_;
  // Copied from the constructor's const reference; the pepper below is taken by value instead.
  std::string jwtSecret_;
  std::int64_t tokenTTL_;
  double marketplaceCommission_;
  std::string passwordPepper_;
};

}  // namespace kestrova::usecase
