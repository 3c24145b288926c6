#pragma once
// The endpoint handlers: one method per route, translating HTTP into calls
// of the business services.
#include <memory>
#include <string>

#include "http/message.h"
#include "usecase/account.h"
#include "usecase/catalogue.h"

namespace kestrova::usecase {
class OrderService;
class PaymentService;
class ShippingService;
class ShippingMethodService;
class ReviewService;
}  // namespace kestrova::usecase

namespace kestrova::http::handler {

// The business services, one per aggregate, that the endpoints call.
struct Services {
  std::shared_ptr<const usecase::AccountService> accounts;  // companies, users, registration, tokens
  std::shared_ptr<const usecase::CatalogueService> catalogue;  // products, searches and inventory
  std::shared_ptr<const usecase::OrderService> orders;  // carts and orders
  std::shared_ptr<const usecase::PaymentService> payments;  // payments and shipments
  std::shared_ptr<const usecase::ShippingService> shipping;  // shipping settings and options
  // The earlier build's per-method shipping; when set it serves the settings
  // routes and the calculation in place of `shipping`.
  std::shared_ptr<const usecase::ShippingMethodService> shippingMethods;
  std::shared_ptr<const usecase::ReviewService> reviews;  // reviews, ratings and dashboards
};

class Handler {
 public:
  Handler(Services services, double buyerFeeRate)
      : accounts_(std::move(services.accounts)),
        catalogue_(std::move(services.catalogue)),
        orders_(std::move(services.orders)),
        payments_(std::move(services.payments)),
        shipping_(std::move(services.shipping)),
        shippingMethods_(std::move(services.shippingMethods)),
        reviews_(std::move(services.reviews)),
        buyerFeeRate_(buyerFeeRate) {}

  // Accounts.
  void Register(Request&, Response&) const;
  void RegisterCustomer(Request&, Response&) const;
  void RegisterTenant(Request&, Response&) const;
  void Login(Request&, Response&) const;
  void Logout(Request&, Response&) const;
  void ForgotPassword(Request&, Response&) const;
  void ResetPassword(Request&, Response&) const;
  void RefreshToken(Request&, Response&) const;
  void VerifyEmail(Request&, Response&) const;

  // Companies.
  void CreateCompany(Request&, Response&) const;
  void ListCompanies(Request&, Response&) const;
  void GetCompany(Request&, Response&) const;
  void UpdateCompany(Request&, Response&) const;
  void DeleteCompany(Request&, Response&) const;
  void VerifyCompany(Request&, Response&) const;
  void GetMyCompany(Request&, Response&) const;

  // Users.
  void CreateUser(Request&, Response&) const;
  void ListUsers(Request&, Response&) const;
  void GetUser(Request&, Response&) const;
  void UpdateUser(Request&, Response&) const;
  void DeleteUser(Request&, Response&) const;

  // Catalogue and inventory.
  void CreateProduct(Request&, Response&) const;
  void ListProducts(Request&, Response&) const;
  void SearchProducts(Request&, Response&) const;
  void GetProduct(Request&, Response&) const;
  void UpdateProduct(Request&, Response&) const;
  void DeleteProduct(Request&, Response&) const;
  void ListMarketplaceRecords(Request&, Response&) const;
  void ListInventory(Request&, Response&) const;
  void AdjustInventory(Request&, Response&) const;

  // Orders, carts, payments, shipments, shipping, reviews, dashboards.
  void CreateOrder(Request&, Response&) const;
  void ListOrders(Request&, Response&) const;
  void GetOrder(Request&, Response&) const;
  void UpdateOrderStatus(Request&, Response&) const;
  void DeleteOrder(Request&, Response&) const;
  void CreatePaymentPreference(Request&, Response&) const;
  void CreateShipment(Request&, Response&) const;
  void ListShipments(Request&, Response&) const;
  void GetShipmentByOrderID(Request&, Response&) const;
  void HandlePaymentWebhook(Request&, Response&) const;
  void HandleStripeWebhook(Request&, Response&) const;
  void HandleAsaasWebhook(Request&, Response&) const;
  void CreateReview(Request&, Response&) const;
  void ListReviews(Request&, Response&) const;
  void GetDashboard(Request&, Response&) const;
  void AddToCart(Request&, Response&) const;
  void GetCart(Request&, Response&) const;
  void DeleteCartItem(Request&, Response&) const;
  void GetShippingSettings(Request&, Response&) const;
  void UpsertShippingSettings(Request&, Response&) const;
  void CalculateShipping(Request&, Response&) const;
  void GetCompanyRating(Request&, Response&) const;

  // The earlier build's per-method shipping settings and its two dashboards.
  void GetShippingMethods(Request&, Response&) const;
  void UpsertShippingMethods(Request&, Response&) const;
  void GetSellerDashboard(Request&, Response&) const;
  void GetAdminDashboard(Request&, Response&) const;

 private:
  std::shared_ptr<const usecase::AccountService> accounts_;
  std::shared_ptr<const usecase::CatalogueService> catalogue_;
  std::shared_ptr<const usecase::OrderService> orders_;
  std::shared_ptr<const usecase::PaymentService> payments_;
  std::shared_ptr<const usecase::ShippingService> shipping_;
  std::shared_ptr<const usecase::ShippingMethodService> shippingMethods_;
  std::shared_ptr<const usecase::ReviewService> reviews_;
  double buyerFeeRate_;
};

}  // namespace kestrova::http::handler
