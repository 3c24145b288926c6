#pragma once
// The endpoint handlers, one class per aggregate, each holding only the
// service(s) it calls. An endpoint reads the request, calls its service and
// returns the result or the error; the route declares the statuses and the
// adapter (endpoint.h) writes the answer.
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "domain/records.h"
#include "api/payment_requests.h"
#include "api/requests.h"
#include "api/frame.h"
#include "platform/error.h"
#include "platform/fields.h"
#include "usecase/account.h"
#include "usecase/caller.h"
#include "usecase/catalogue.h"
#include "usecase/orders.h"
#include "usecase/payments.h"
#include "usecase/reviews.h"
#include "usecase/shipping.h"
#include "usecase/shipping_methods.h"

namespace kestrova::api {

using usecase::Caller;
using MaybeCaller = std::optional<usecase::Caller>;

// The success of an endpoint that answers with its status and no body.
struct NoContent {};

// The business services, one per aggregate, that the endpoints call.
struct Services {
  std::shared_ptr<const usecase::AccountService> accounts;  // companies, users, registration, tokens
  std::shared_ptr<const usecase::CatalogueService> catalogue;  // products, searches and inventory
  std::shared_ptr<const usecase::OrderService> orders;  // carts and orders
  std::shared_ptr<const usecase::PaymentService> payments;  // payments and shipments
  // The shipping options of a vendor for a buyer, as the program works them out.
  std::shared_ptr<const usecase::ShippingCalculation> shippingCalculation;
  // A vendor's shipping settings: `shipping` in `api`, the per-method
  // `shippingMethods` in the earlier build; each program routes only the
  // settings endpoints of the one it has.
  std::shared_ptr<const usecase::ShippingService> shipping;
  std::shared_ptr<const usecase::ShippingMethodService> shippingMethods;
  std::shared_ptr<const usecase::ReviewService> reviews;  // reviews, ratings and dashboards
};

// Registration, login and the tokens under /api/v1/auth.
class AuthHandler {
 public:
  AuthHandler(std::shared_ptr<const usecase::AccountService> accounts, FieldSet fields) : accounts_(std::move(accounts)), fields_(fields) {}
  Result<authResponse> Register(Request&) const;
  Result<authResponse> RegisterCustomer(Request&) const;
  Result<authResponse> RegisterTenant(Request&) const;
  Result<authResponse> Login(Request&) const;
  Result<NoContent> Logout(Request&) const;
  Result<resetTokenResponse> ForgotPassword(Request&, const MaybeCaller&) const;
  Result<messageResponse> ResetPassword(Request&) const;
  Result<authResponse> RefreshToken(Request&) const;
  Result<messageResponse> VerifyEmail(Request&) const;

 private:
  Result<authResponse> registerAs(Request&, const std::string* role) const;
  std::shared_ptr<const usecase::AccountService> accounts_;
  FieldSet fields_;  // the fields request bodies are read with
};

class CompanyHandler {
 public:
  CompanyHandler(std::shared_ptr<const usecase::AccountService> accounts, FieldSet fields) : accounts_(std::move(accounts)), fields_(fields) {}
  Result<domain::Tenant> CreateCompany(Request&) const;
  Result<domain::CompanyPage> ListCompanies(Request&) const;
  Result<domain::Tenant> GetCompany(Request&) const;
  Result<domain::Tenant> UpdateCompany(Request&, const Caller&) const;
  Result<NoContent> DeleteCompany(Request&, const Caller&) const;
  Result<domain::Tenant> VerifyCompany(Request&) const;
  Result<domain::Tenant> GetMyCompany(Request&, const Caller&) const;

 private:
  std::shared_ptr<const usecase::AccountService> accounts_;
  FieldSet fields_;  // the fields request bodies are read with
};

class UserHandler {
 public:
  UserHandler(std::shared_ptr<const usecase::AccountService> accounts, FieldSet fields) : accounts_(std::move(accounts)), fields_(fields) {}
  Result<domain::User> CreateUser(Request&, const Caller&) const;
  Result<domain::UserPage> ListUsers(Request&, const Caller&) const;
  Result<domain::User> GetUser(Request&, const Caller&) const;
  Result<domain::User> UpdateUser(Request&, const Caller&) const;
  Result<NoContent> DeleteUser(Request&, const Caller&) const;

 private:
  std::shared_ptr<const usecase::AccountService> accounts_;
  FieldSet fields_;  // the fields request bodies are read with
};

// Products, the buyer search, the record search and the sellers' stock.
class CatalogueHandler {
 public:
  CatalogueHandler(std::shared_ptr<const usecase::CatalogueService> catalogue, FieldSet fields) : catalogue_(std::move(catalogue)), fields_(fields) {}
  Result<domain::Product> CreateProduct(Request&, const Caller&) const;
  Result<domain::ProductPage> ListProducts(Request&) const;
  Result<domain::ProductSearchPage> SearchProducts(Request&, const MaybeCaller&) const;
  Result<domain::Product> GetProduct(Request&) const;
  Result<domain::Product> UpdateProduct(Request&, const Caller&) const;
  Result<NoContent> DeleteProduct(Request&, const Caller&) const;
  Result<domain::PaginationResponse> ListMarketplaceRecords(Request&) const;
  Result<domain::InventoryPage> ListInventory(Request&, const Caller&) const;
  Result<domain::InventoryItem> AdjustInventory(Request&, const Caller&) const;

 private:
  std::shared_ptr<const usecase::CatalogueService> catalogue_;
  FieldSet fields_;  // the fields request bodies are read with
};

class CartHandler {
 public:
  CartHandler(std::shared_ptr<const usecase::OrderService> orders, FieldSet fields) : orders_(std::move(orders)), fields_(fields) {}
  Result<domain::CartSummary> AddToCart(Request&, const Caller&) const;
  Result<domain::CartSummary> GetCart(Request&, const Caller&) const;
  Result<domain::CartSummary> DeleteCartItem(Request&, const Caller&) const;

 private:
  std::shared_ptr<const usecase::OrderService> orders_;
  FieldSet fields_;  // the fields request bodies are read with
};

class OrderHandler {
 public:
  OrderHandler(std::shared_ptr<const usecase::OrderService> orders, FieldSet fields) : orders_(std::move(orders)), fields_(fields) {}
  Result<domain::Order> CreateOrder(Request&, const Caller&) const;
  // By the "role" query parameter, with log lines of its steps.
  Result<domain::OrderPage> ListOrders(Request&, const Caller&) const;
  // The earlier build's listing: what the caller may see, quietly.
  Result<domain::OrderPage> ListVisibleOrders(Request&, const Caller&) const;
  Result<domain::Order> GetOrder(Request&, const Caller&) const;
  Result<NoContent> UpdateOrderStatus(Request&, const Caller&) const;
  Result<NoContent> DeleteOrder(Request&, const Caller&) const;

 private:
  std::shared_ptr<const usecase::OrderService> orders_;
  FieldSet fields_;  // the fields request bodies are read with
};

// Payment links, the providers' notifications and shipments.
class PaymentHandler {
 public:
  PaymentHandler(std::shared_ptr<const usecase::PaymentService> payments, FieldSet fields) : payments_(std::move(payments)), fields_(fields) {}
  Result<domain::PaymentPreference> CreatePaymentPreference(Request&, const Caller&) const;
  Result<domain::PaymentSplitResult> HandlePaymentWebhook(Request&) const;
  Result<webhookReceivedResponse> HandleStripeWebhook(Request&) const;
  Result<webhookReceivedResponse> HandleAsaasWebhook(Request&) const;
  Result<domain::Shipment> CreateShipment(Request&, const Caller&) const;
  Result<domain::ShipmentPage> ListShipments(Request&, const Caller&) const;
  Result<domain::Shipment> GetShipmentByOrderID(Request&, const Caller&) const;

 private:
  std::shared_ptr<const usecase::PaymentService> payments_;
  FieldSet fields_;  // the fields request bodies are read with
};

// A vendor's shipping settings (the settings endpoints of `api`, the
// per-method ones of the earlier build) and the calculation of its options.
class ShippingHandler {
 public:
  ShippingHandler(std::shared_ptr<const usecase::ShippingCalculation> calculation,
                  std::shared_ptr<const usecase::ShippingService> shipping,
                  std::shared_ptr<const usecase::ShippingMethodService> shippingMethods, FieldSet fields)
      : calculation_(std::move(calculation)),
        shipping_(std::move(shipping)),
        shippingMethods_(std::move(shippingMethods)),
        fields_(fields) {}
  Result<domain::ShippingSettings> GetShippingSettings(Request&, const Caller&) const;
  Result<domain::ShippingSettings> UpsertShippingSettings(Request&, const Caller&) const;
  Result<usecase::ShippingOptions> CalculateShipping(Request&) const;
  Result<usecase::ShippingMethods> GetShippingMethods(Request&, const Caller&) const;
  Result<usecase::ShippingMethods> UpsertShippingMethods(Request&, const Caller&) const;

 private:
  std::shared_ptr<const usecase::ShippingCalculation> calculation_;
  std::shared_ptr<const usecase::ShippingService> shipping_;
  std::shared_ptr<const usecase::ShippingMethodService> shippingMethods_;
  FieldSet fields_;  // the fields request bodies are read with
};

// Reviews, company ratings and the dashboards.
class ReviewHandler {
 public:
  ReviewHandler(std::shared_ptr<const usecase::ReviewService> reviews, FieldSet fields) : reviews_(std::move(reviews)), fields_(fields) {}
  Result<domain::Review> CreateReview(Request&, const Caller&) const;
  Result<domain::ReviewPage> ListReviews(Request&, const Caller&) const;
  Result<domain::CompanyRating> GetCompanyRating(Request&) const;
  Result<usecase::Dashboard> GetDashboard(Request&, const Caller&) const;
  Result<domain::SellerDashboard> GetSellerDashboard(Request&, const Caller&) const;
  Result<domain::AdminDashboard> GetAdminDashboard(Request&, const Caller&) const;

 private:
  std::shared_ptr<const usecase::ReviewService> reviews_;
  FieldSet fields_;  // the fields request bodies are read with
};

// The handlers of one program, each found by its type.
using Handlers =
    std::tuple<std::shared_ptr<const AuthHandler>, std::shared_ptr<const CompanyHandler>,
               std::shared_ptr<const UserHandler>, std::shared_ptr<const CatalogueHandler>,
               std::shared_ptr<const CartHandler>, std::shared_ptr<const OrderHandler>,
               std::shared_ptr<const PaymentHandler>, std::shared_ptr<const ShippingHandler>,
               std::shared_ptr<const ReviewHandler>>;

// The handlers over `services`, reading bodies with the fields of `fields`.
Handlers makeHandlers(const Services& services, FieldSet fields);

}  // namespace kestrova::api
