#pragma once
// Request and response records of the endpoints, with their field
// descriptions (JSON keys; the reader refuses keys not listed here).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/records.h"
#include "http/handler/dto.h"
#include "platform/fields.h"
#include "platform/time.h"
#include "platform/uuid.h"

namespace kestrova::http::handler {

// Bodies made of a domain record's fields: the description of the record
// with the keys each endpoint accepts, in the order they are documented.
using registerCompanyTarget =
    Subset<domain::Tenant, "handler.registerCompanyTarget", "id", "category", "cnpj", "corporate_name",
           "license_number", "latitude", "longitude", "city", "state">;
using registerCompanyRequest =
    Subset<domain::Tenant, "handler.registerCompanyRequest", "category", "cnpj", "corporate_name", "license_number",
           "latitude", "longitude", "city", "state">;
using registerProductRequest =
    Subset<domain::Product, "handler.registerProductRequest", "seller_id", "name", "description", "batch",
           "expires_at", "price_cents", "stock">;
using inventoryAdjustRequest =
    Subset<domain::InventoryAdjustment, "handler.inventoryAdjustRequest", "product_id", "delta", "reason">;

// Changes of a domain record: the keys each endpoint accepts, every one of
// them optional (absent or null: left as it is).
using updateCompanyRequest =
    Patch<domain::Tenant, "handler.updateCompanyRequest", "category", "cnpj", "corporate_name", "license_number",
          "is_verified", "latitude", "longitude", "city", "state">;
using updateProductRequest =
    Patch<domain::Product, "handler.updateProductRequest", "seller_id", "name", "description", "batch", "expires_at",
          "price_cents", "stock">;

// Fields that bodies carry next to a domain record's.
struct passwordField {
  std::string Password;  // in clear
};
struct registrationFields {
  std::optional<Uuid> ExistingCompanyID;         // "company_id": join this company
  std::optional<registerCompanyTarget> Company;  // create this company, or join the one with its id
};

}  // namespace kestrova::http::handler

namespace kestrova {

template <>
struct Describe<http::handler::passwordField> {
  static constexpr auto fields = std::make_tuple(field("password", &http::handler::passwordField::Password));
};
template <>
struct Describe<http::handler::registrationFields> {
  using R = http::handler::registrationFields;
  static constexpr auto fields =
      std::make_tuple(field("company_id", &R::ExistingCompanyID), field("company", &R::Company));
};

}  // namespace kestrova

namespace kestrova::http::handler {

// Accounts. The registration's "company_id" may be null, so it is its own
// field rather than the user's.
using registerAuthRequest =
    Subset<Join<registrationFields, domain::User, passwordField>, "handler.registerAuthRequest", "company_id",
           "company", "role", "name", "username", "email", "password">;

struct loginRequest {
  std::string Username;
  std::string Email;
  std::string Password;
};

struct forgotPasswordRequest {
  std::string Email;
};

struct resetPasswordRequest {
  std::string Token;
  std::string Password;
};

struct verifyEmailRequest {
  std::string Token;
};

struct authResponse {
  std::string Token;
  Timestamp ExpiresAt;
};

struct resetTokenResponse {
  std::string Message;
  std::string ResetToken;
  std::optional<Timestamp> ExpiresAt;
};

struct messageResponse {
  std::string Message;
};

// Users.
using createUserRequest = Subset<Join<domain::User, passwordField>, "handler.createUserRequest", "company_id", "role",
                                 "name", "username", "email", "password">;
using updateUserRequest = Patch<Join<domain::User, passwordField>, "handler.updateUserRequest", "company_id", "role",
                                "name", "username", "email", "password">;

// Shipping.
struct shippingSettingsRequest {
  bool Active = false;
  double MaxRadiusKm = 0;
  std::int64_t PricePerKmCents = 0;
  std::int64_t MinFeeCents = 0;
  std::optional<std::int64_t> FreeShippingThresholdCents;  // absent or null: no threshold
  bool PickupActive = false;
  std::string PickupAddress;
  std::string PickupHours;
  double Latitude = 0;
  double Longitude = 0;
};

// One method of the earlier build's per-method settings body.
struct shippingMethodRequest {
  std::string Type;
  bool Active = false;
  int PreparationMinutes = 0;
  double MaxRadiusKm = 0;
  std::int64_t MinFeeCents = 0;
  std::int64_t PricePerKmCents = 0;
  std::optional<std::int64_t> FreeShippingThresholdCents;
  std::string PickupAddress;
  std::string PickupHours;
};

struct shippingMethodsRequest {
  std::vector<shippingMethodRequest> Methods;
};

struct shippingCalculateRequest {
  Uuid VendorID;
  std::int64_t CartTotalCents = 0;
  std::optional<double> BuyerLatitude;
  std::optional<double> BuyerLongitude;
  std::optional<Uuid> AddressID;
  std::string PostalCode;
};

// Carts and orders.
struct addCartItemRequest {
  Uuid ProductID;
  std::int64_t Quantity = 0;
};

// Prices, batches and expiry dates sent in the lines are not used: the
// order takes them from the products.
struct createOrderRequest {
  Uuid BuyerID;  // nil: the caller's company
  Uuid SellerID;
  std::optional<std::vector<domain::OrderItem>> Items;
  domain::ShippingAddress Shipping;
  std::string PaymentMethod;
};

struct updateStatusRequest {
  std::string Status;
};

// Reviews.
struct createReviewRequest {
  Uuid OrderID;
  int Rating = 0;
  std::string Comment;
};

}  // namespace kestrova::http::handler

namespace kestrova {

#define KESTROVA_RECORD(T, Name) \
  template <>                    \
  struct Describe<http::handler::T> { \
    using R = http::handler::T;  \
    static constexpr std::string_view name = Name;

KESTROVA_RECORD(loginRequest, "handler.loginRequest")
  static constexpr auto fields = std::make_tuple(field("username", &R::Username, kLater), field("email", &R::Email),
                                                 field("password", &R::Password));
};
KESTROVA_RECORD(forgotPasswordRequest, "handler.forgotPasswordRequest")
  static constexpr auto fields = std::make_tuple(field("email", &R::Email));
};
KESTROVA_RECORD(resetPasswordRequest, "handler.resetPasswordRequest")
  static constexpr auto fields = std::make_tuple(field("token", &R::Token), field("password", &R::Password));
};
KESTROVA_RECORD(verifyEmailRequest, "handler.verifyEmailRequest")
  static constexpr auto fields = std::make_tuple(field("token", &R::Token));
};
KESTROVA_RECORD(authResponse, "handler.authResponse")
  static constexpr auto fields = std::make_tuple(field("token", &R::Token), field("expires_at", &R::ExpiresAt));
};
KESTROVA_RECORD(resetTokenResponse, "handler.resetTokenResponse")
  static constexpr auto fields = std::make_tuple(field("message", &R::Message),
                                                 field("reset_token", &R::ResetToken, kOmitEmpty),
                                                 field("expires_at", &R::ExpiresAt, kOmitEmpty));
};
KESTROVA_RECORD(messageResponse, "handler.messageResponse")
  static constexpr auto fields = std::make_tuple(field("message", &R::Message));
};
KESTROVA_RECORD(shippingSettingsRequest, "handler.shippingSettingsRequest")
  static constexpr auto fields = std::make_tuple(
      field("active", &R::Active), field("max_radius_km", &R::MaxRadiusKm),
      field("price_per_km_cents", &R::PricePerKmCents), field("min_fee_cents", &R::MinFeeCents),
      field("free_shipping_threshold_cents", &R::FreeShippingThresholdCents),
      field("pickup_active", &R::PickupActive), field("pickup_address", &R::PickupAddress),
      field("pickup_hours", &R::PickupHours), field("latitude", &R::Latitude), field("longitude", &R::Longitude));
};
KESTROVA_RECORD(shippingMethodRequest, "handler.shippingMethodRequest")
  static constexpr auto fields = std::make_tuple(
      field("type", &R::Type), field("active", &R::Active), field("preparation_minutes", &R::PreparationMinutes),
      field("max_radius_km", &R::MaxRadiusKm), field("min_fee_cents", &R::MinFeeCents),
      field("price_per_km_cents", &R::PricePerKmCents),
      field("free_shipping_threshold_cents", &R::FreeShippingThresholdCents),
      field("pickup_address", &R::PickupAddress), field("pickup_hours", &R::PickupHours));
};
KESTROVA_RECORD(shippingMethodsRequest, "handler.shippingMethodsRequest")
  static constexpr auto fields = std::make_tuple(field("methods", &R::Methods));
};
KESTROVA_RECORD(shippingCalculateRequest, "handler.shippingCalculateRequest")
  static constexpr auto fields = std::make_tuple(
      field("vendor_id", &R::VendorID), field("cart_total_cents", &R::CartTotalCents),
      field("buyer_latitude", &R::BuyerLatitude), field("buyer_longitude", &R::BuyerLongitude),
      field("address_id", &R::AddressID), field("postal_code", &R::PostalCode));
};

KESTROVA_RECORD(addCartItemRequest, "handler.addCartItemRequest")
  static constexpr auto fields = std::make_tuple(field("product_id", &R::ProductID), field("quantity", &R::Quantity));
};
KESTROVA_RECORD(createOrderRequest, "handler.createOrderRequest")
  static constexpr auto fields = std::make_tuple(
      field("buyer_id", &R::BuyerID), field("seller_id", &R::SellerID), field("items", &R::Items),
      field("shipping", &R::Shipping), field("payment_method", &R::PaymentMethod, kLater));
};
KESTROVA_RECORD(updateStatusRequest, "handler.updateStatusRequest")
  static constexpr auto fields = std::make_tuple(field("status", &R::Status));
};
KESTROVA_RECORD(createReviewRequest, "handler.createReviewRequest")
  static constexpr auto fields = std::make_tuple(field("order_id", &R::OrderID), field("rating", &R::Rating),
                                                 field("comment", &R::Comment));
};

#undef KESTROVA_RECORD

}  // namespace kestrova
