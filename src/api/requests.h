#pragma once
// Request and response records of the endpoints, with their field
// descriptions (JSON keys; the reader refuses keys not listed here).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/records.h"
#include "api/describe.h"
#include "api/dto.h"
#include "platform/fields.h"
#include "platform/time.h"
#include "platform/uuid.h"

namespace kestrova::api {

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

// Carts, orders, reviews and shipping.
using addCartItemRequest = Subset<domain::CartItem, "handler.addCartItemRequest", "product_id", "quantity">;
// A nil buyer_id is the caller's company. Prices, batches and expiry dates
// sent in the lines are not used: the order takes them from the products.
using createOrderRequest = Subset<domain::Order, "handler.createOrderRequest", "buyer_id", "seller_id", "items",
                                  "shipping", "payment_method">;
using createReviewRequest = Subset<domain::Review, "handler.createReviewRequest", "order_id", "rating", "comment">;
// The settings of the vendor in the path; a threshold absent or null is none.
using shippingSettingsRequest =
    Subset<domain::ShippingSettings, "handler.shippingSettingsRequest", "active", "max_radius_km",
           "price_per_km_cents", "min_fee_cents", "free_shipping_threshold_cents", "pickup_active", "pickup_address",
           "pickup_hours", "latitude", "longitude">;
// One method of the earlier build's per-method settings body.
using shippingMethodRequest =
    Subset<domain::ShippingMethod, "handler.shippingMethodRequest", "type", "active", "preparation_minutes",
           "max_radius_km", "min_fee_cents", "price_per_km_cents", "free_shipping_threshold_cents", "pickup_address",
           "pickup_hours">;

// Changes of a domain record: the keys each endpoint accepts, every one of
// them optional (absent or null: left as it is).
using updateCompanyRequest =
    Patch<domain::Tenant, "handler.updateCompanyRequest", "category", "cnpj", "corporate_name", "license_number",
          "is_verified", "latitude", "longitude", "city", "state">;
using updateProductRequest =
    Patch<domain::Product, "handler.updateProductRequest", "seller_id", "name", "description", "batch", "expires_at",
          "price_cents", "stock">;

// Fields that bodies carry next to the user's.
struct passwordField {
  std::string Password;  // in clear
};
struct registrationFields {
  std::optional<Uuid> ExistingCompanyID;         // "company_id": join this company
  std::optional<registerCompanyTarget> Company;  // create this company, or join the one with its id
};

}  // namespace kestrova::api

namespace kestrova {

template <>
struct Describe<api::passwordField> {
  static constexpr auto fields = std::make_tuple(field("password", &api::passwordField::Password));
};
template <>
struct Describe<api::registrationFields> {
  using R = api::registrationFields;
  static constexpr auto fields =
      std::make_tuple(field("company_id", &R::ExistingCompanyID), field("company", &R::Company));
};

}  // namespace kestrova

namespace kestrova::api {

// Accounts and users: the user's fields with a password. The registration's
// "company_id" may be null, so it is a field of its own ahead of the user's.
using registerAuthRequest =
    Subset<Join<registrationFields, domain::User, passwordField>, "handler.registerAuthRequest", "company_id",
           "company", "role", "name", "username", "email", "password">;
using loginRequest =
    Subset<Join<domain::User, passwordField>, "handler.loginRequest", "username", "email", "password">;
using createUserRequest = Subset<Join<domain::User, passwordField>, "handler.createUserRequest", "company_id", "role",
                                 "name", "username", "email", "password">;
using updateUserRequest = Patch<Join<domain::User, passwordField>, "handler.updateUserRequest", "company_id", "role",
                                "name", "username", "email", "password">;

// Bodies and answers of their own.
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

struct updateStatusRequest {
  std::string Status;
};

}  // namespace kestrova::api

namespace kestrova {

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
KESTROVA_RECORD(shippingMethodsRequest, "handler.shippingMethodsRequest")
  static constexpr auto fields = std::make_tuple(field("methods", &R::Methods));
};
KESTROVA_RECORD(shippingCalculateRequest, "handler.shippingCalculateRequest")
  static constexpr auto fields = std::make_tuple(
      field("vendor_id", &R::VendorID), field("cart_total_cents", &R::CartTotalCents),
      field("buyer_latitude", &R::BuyerLatitude), field("buyer_longitude", &R::BuyerLongitude),
      field("address_id", &R::AddressID), field("postal_code", &R::PostalCode));
};

KESTROVA_RECORD(updateStatusRequest, "handler.updateStatusRequest")
  static constexpr auto fields = std::make_tuple(field("status", &R::Status));
};

}  // namespace kestrova
