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

// Accounts.
struct registerAuthRequest {
  std::optional<Uuid> CompanyID;
  std::optional<registerCompanyTarget> Company;
  std::string Role;
  std::string Name;
  std::string Username;
  std::string Email;
  std::string Password;
};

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

// Companies.
struct updateCompanyRequest {
  std::optional<std::string> Category;
  std::optional<std::string> CNPJ;
  std::optional<std::string> CorporateName;
  std::optional<std::string> LicenseNumber;
  std::optional<bool> IsVerified;
  std::optional<double> Latitude;
  std::optional<double> Longitude;
  std::optional<std::string> City;
  std::optional<std::string> State;
};

// Users.
struct createUserRequest {
  Uuid CompanyID;
  std::string Role;
  std::string Name;
  std::string Username;
  std::string Email;
  std::string Password;
};

struct updateUserRequest {
  std::optional<Uuid> CompanyID;
  std::optional<std::string> Role;
  std::optional<std::string> Name;
  std::optional<std::string> Username;
  std::optional<std::string> Email;
  std::optional<std::string> Password;
};

// Catalogue and inventory.
struct updateProductRequest {
  std::optional<Uuid> SellerID;
  std::optional<std::string> Name;
  std::optional<std::string> Description;
  std::optional<std::string> Batch;
  std::optional<Timestamp> ExpiresAt;
  std::optional<std::int64_t> PriceCents;
  std::optional<std::int64_t> Stock;
};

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

KESTROVA_RECORD(registerAuthRequest, "handler.registerAuthRequest")
  static constexpr auto fields = std::make_tuple(
      field("company_id", &R::CompanyID), field("company", &R::Company), field("role", &R::Role),
      field("name", &R::Name), field("username", &R::Username, kLater), field("email", &R::Email),
      field("password", &R::Password));
};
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
KESTROVA_RECORD(updateCompanyRequest, "handler.updateCompanyRequest")
  static constexpr auto fields = std::make_tuple(
      field("category", &R::Category), field("cnpj", &R::CNPJ), field("corporate_name", &R::CorporateName),
      field("license_number", &R::LicenseNumber), field("is_verified", &R::IsVerified),
      field("latitude", &R::Latitude), field("longitude", &R::Longitude), field("city", &R::City),
      field("state", &R::State));
};
KESTROVA_RECORD(createUserRequest, "handler.createUserRequest")
  static constexpr auto fields = std::make_tuple(
      field("company_id", &R::CompanyID), field("role", &R::Role), field("name", &R::Name),
      field("username", &R::Username, kLater), field("email", &R::Email), field("password", &R::Password));
};
KESTROVA_RECORD(updateUserRequest, "handler.updateUserRequest")
  static constexpr auto fields = std::make_tuple(
      field("company_id", &R::CompanyID), field("role", &R::Role), field("name", &R::Name),
      field("username", &R::Username, kLater), field("email", &R::Email), field("password", &R::Password));
};
KESTROVA_RECORD(updateProductRequest, "handler.updateProductRequest")
  static constexpr auto fields = std::make_tuple(
      field("seller_id", &R::SellerID), field("name", &R::Name), field("description", &R::Description),
      field("batch", &R::Batch), field("expires_at", &R::ExpiresAt), field("price_cents", &R::PriceCents),
      field("stock", &R::Stock));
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
