/*
 * Declares the marketplace's records and the named string values that some of their text fields
 * take, then gives each record a Describe specialization made of a name and a tuple of field
 * entries. Each entry pairs a JSON key with a member pointer, optionally followed by flags and by
 * a column name where the column differs from the key. Records whose every entry is kNoColumn have
 * no columns and appear only as JSON. Records nested in others, such as the shipping address and
 * the product inside a search hit, are described on their own and reached through the enclosing
 * record's entry.
 */
#pragma once
// The marketplace's records: plain data exchanged by the store, the service,
// the endpoints and the integrations. Each JSON-facing record has one field
// description (below the records) that fixes its JSON keys, what is omitted
// when empty, and its columns. Fields marked kLater came with later
// migrations; the earlier build (FieldSet::Earlier) has none of them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/fields.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/uuid.h"

namespace kestrova::domain {

// ---- value sets ------------------------------------------------------------

// The status of an order.
using OrderStatus = std::string;
// OrderStatus is a plain std::string alias, so the type admits any text, and these seven constants
// are its only named values; kStatusCompleted contains a non-ASCII letter, so its length in bytes
// is greater than its letter count.
inline constexpr std::string_view kStatusPending = "Pendente";
inline constexpr std::string_view kStatusPaid = "Pago";
inline constexpr std::string_view kStatusInvoiced = "Faturado";
inline constexpr std::string_view kStatusShipped = "Enviado";
inline constexpr std::string_view kStatusDelivered = "Entregue";
inline constexpr std::string_view kStatusCompleted = "Concluído";
inline constexpr std::string_view kStatusCancelled = "Cancelado";

// How an order is paid.
using PaymentMethod = std::string;
// PaymentMethod is also a plain string alias, and these lowercase tokens are written exactly as
// they stand.
inline constexpr std::string_view kPaymentPix = "pix";
inline constexpr std::string_view kPaymentCreditCard = "credit_card";
inline constexpr std::string_view kPaymentDebitCard = "debit_card";

// The kind of a seller's shipping method.
using ShippingMethodType = std::string;
// kShippingPickup has the same text as kOptionPickup below, but the two belong to different
// fields, ShippingMethod::Type and ShippingOption::Type, so one should not stand in for the other.
inline constexpr std::string_view kShippingPickup = "pickup";
inline constexpr std::string_view kShippingOwnDelivery = "own_delivery";
inline constexpr std::string_view kShippingThirdPartyDelivery = "third_party_delivery";
// ShippingOption::Type values.
inline constexpr std::string_view kOptionDelivery = "delivery";
inline constexpr std::string_view kOptionPickup = "pickup";

// User roles (compared without regard to letter case).
inline constexpr std::string_view kRoleAdmin = "Admin";
// A plain == against kRoleSeller or kRoleCustomer would treat "seller" as a different role,
// against the case rule above; compare through text::equalFoldAscii, as isAdminRole does.
inline constexpr std::string_view kRoleSeller = "Seller";
inline constexpr std::string_view kRoleCustomer = "Customer";

// The role "Admin" in any letter case.
constexpr bool isAdminRole(std::string_view role) { return text::equalFoldAscii(role, kRoleAdmin); }

// Status of a new shipment; gateway name of payment links.
inline constexpr std::string_view kShipmentLabelCreated = "Label gerada";
inline constexpr std::string_view kGatewayMercadoPago = "mercadopago";

// ---- records ---------------------------------------------------------------

struct Tenant {
  Uuid ID;
  std::string CNPJ;
  std::string CorporateName;
  std::string Category;
  std::string LicenseNumber;
  bool IsVerified = false;
  // Latitude and Longitude default to 0, so a tenant with no position set sits at coordinates 0,0
  // rather than being marked as unknown.
  double Latitude = 0;
  double Longitude = 0;
  std::string City;
  std::string State;
  std::string Phone;
  std::string OperatingHours;
  bool Is24Hours = false;
  Timestamp CreatedAt;
  Timestamp UpdatedAt;
};

struct User {
  Uuid ID;
  Uuid CompanyID;
  // Role may hold Admin, Seller or Customer in any letter case, which is why isAdminRole folds
  // case instead of comparing bytes.
  std::string Role;
  std::string Name;
  std::string Username;
  std::string Email;
  bool EmailVerified = false;
  std::string PasswordHash;  // never part of JSON
  Timestamp CreatedAt;
  Timestamp UpdatedAt;
};

struct Product {
  Uuid ID;
  Uuid SellerID;
  std::string EANCode;
  std::string Name;
  std::string Description;
  std::string Manufacturer;
  std::string Category;
  std::string Subcategory;
  std::string Batch;
  Timestamp ExpiresAt;  // a date in the store
  // Whole cents, as money::Cents; multiplying it by a quantity belongs in money::checkedMul or
  // saturatingMul, which refuse or clamp an int64 overflow instead of wrapping.
  std::int64_t PriceCents = 0;
  std::int64_t Stock = 0;
  std::string Observations;
  Timestamp CreatedAt;
  Timestamp UpdatedAt;
};

// A product search hit; the product's fields are written at the top level.
struct ProductWithDistance {
  domain::Product Product;
  // DistanceKm has no kOmitEmpty in its description, so a hit at distance 0 is still written with
  // "distance_km":0, unlike ShippingOption::DistanceKm.
  double DistanceKm = 0;
  // TenantCity and TenantState are kOmitEmpty: when either is empty, the hit has no tenant_city or
  // tenant_state key at all.
  std::string TenantCity;
  std::string TenantState;
};

// A product seen as stock. Its description reads ProductID and Quantity from the columns id and
// stock, the same column names Product uses for ID and Stock, and writes them as product_id and
// quantity.
struct InventoryItem {
  Uuid ProductID;
  Uuid SellerID;
  std::string Name;
  std::string Batch;
  Timestamp ExpiresAt;
  std::int64_t Quantity = 0;
  std::int64_t PriceCents = 0;
  Timestamp UpdatedAt;
};

struct InventoryAdjustment {
  Uuid ID;
  Uuid ProductID;
  // Delta is signed, so one adjustment record can describe stock either added or removed.
  std::int64_t Delta = 0;
  std::string Reason;
  Timestamp CreatedAt;
};

struct OrderItem {
  Uuid ID;
  Uuid OrderID;
  Uuid ProductID;
  // Quantity and UnitCents are the member names that money::checkedLinesTotal reads, so renaming
  // either breaks totalling of order lines; for example, lines of 2 × 1050 and 1 × 300 total 2400
  // cents.
  std::int64_t Quantity = 0;
  std::int64_t UnitCents = 0;
  std::string Batch;
  Timestamp ExpiresAt;  // a date in the store
};

struct ShippingAddress {
  std::string RecipientName;
  std::string Street;
  std::string Number;
  // Complement is the only address field with kOmitEmpty; every other one is written even when
  // empty.
  std::string Complement;
  std::string District;
  std::string City;
  std::string State;
  std::string ZipCode;
  std::string Country;
};

struct Order {
  Uuid ID;
  Uuid BuyerID;
  Uuid SellerID;
  OrderStatus Status;
  // money.h names order totals among its checked sums, so a total past the int64 range is refused
  // rather than wrapped.
  std::int64_t TotalCents = 0;
  domain::PaymentMethod PaymentMethod;
  // Items is optional and has no column: absent is written as JSON null and an empty vector as [],
  // so the code that builds an Order chooses which of the two an order without lines shows.
  std::optional<std::vector<OrderItem>> Items;
  // Shipping is written as a nested JSON object but has no column of its own; its fields map to
  // the shipping_-prefixed columns given in ShippingAddress's description.
  ShippingAddress Shipping;
  Timestamp CreatedAt;
  Timestamp UpdatedAt;
};

struct CartItem {
  Uuid ID;
  Uuid BuyerID;
  Uuid ProductID;
  std::int64_t Quantity = 0;
  // CartItem carries the same Quantity and UnitCents pair as OrderItem, so money's line-total
  // templates apply to cart lines too.
  std::int64_t UnitCents = 0;
  std::string ProductName;
  std::string Batch;
  Timestamp ExpiresAt;  // a date in the store
  Timestamp CreatedAt;
  Timestamp UpdatedAt;
};

struct CartSummary {
  std::optional<std::vector<CartItem>> Items;
  // Subtotal, discount and total are three independent fields; the record itself keeps no relation
  // among them, such as total = subtotal − discount.
  std::int64_t SubtotalCents = 0;
  std::int64_t DiscountCents = 0;
  std::int64_t TotalCents = 0;
  // Left out of the JSON when empty, because it is marked kOmitEmpty.
  std::string DiscountReason;
};

struct Review {
  Uuid ID;
  Uuid OrderID;
  Uuid BuyerID;
  Uuid SellerID;
  // Rating is a bare int64, and nothing in the record bounds its range.
  std::int64_t Rating = 0;
  std::string Comment;
  Timestamp CreatedAt;
};

struct CompanyRating {
  Uuid CompanyID;
  // With no reviews, the defaults give an average of 0 and a count of 0; every field is kNoColumn,
  // so the record has no columns.
  double AverageScore = 0;
  std::int64_t TotalReviews = 0;
};

struct Shipment {
  Uuid ID;
  Uuid OrderID;
  std::string Carrier;
  std::string TrackingCode;
  std::string ExternalTracking;
  // Shipment status is a string separate from OrderStatus, and kShipmentLabelCreated is its only
  // named value here.
  std::string Status;
  Timestamp CreatedAt;
  Timestamp UpdatedAt;
};

struct ShippingSettings {
  Uuid VendorID;
  bool Active = false;
  double MaxRadiusKm = 0;
  std::int64_t PricePerKmCents = 0;
  std::int64_t MinFeeCents = 0;
  std::optional<std::int64_t> FreeShippingThresholdCents;  // written as null when absent
  bool PickupActive = false;
  std::string PickupAddress;
  std::string PickupHours;
  double Latitude = 0;
  double Longitude = 0;
  Timestamp CreatedAt;
  Timestamp UpdatedAt;
};

struct ShippingMethod {
  Uuid ID;
  Uuid VendorID;
  ShippingMethodType Type;
  bool Active = false;
  // PreparationMinutes is a plain int, narrower than the int64 amounts next to it.
  int PreparationMinutes = 0;
  double MaxRadiusKm = 0;
  std::int64_t MinFeeCents = 0;
  std::int64_t PricePerKmCents = 0;
  std::optional<std::int64_t> FreeShippingThresholdCents;  // left out when absent
  std::string PickupAddress;
  std::string PickupHours;
  Timestamp CreatedAt;
  Timestamp UpdatedAt;
};

struct ShippingOption {
  // Type takes kOptionDelivery or kOptionPickup; all fields are kNoColumn, so options exist only
  // as JSON.
  std::string Type;
  std::int64_t ValueCents = 0;
  int EstimatedMinutes = 0;
  std::string Description;
  double DistanceKm = 0;  // left out when zero
};

struct PaymentPreference {
  Uuid OrderID;
  std::string Gateway;
  double CommissionPct = 0;  // percent
  // money.h lists splits among the figures it saturates, so an extreme amount is held at an int64
  // bound rather than refused.
  std::int64_t MarketplaceFee = 0;
  std::int64_t SellerReceivable = 0;
  std::string PaymentURL;
};

struct PaymentWebhookEvent {
  // The payment identifier is text, not a Uuid, unlike OrderID beside it.
  std::string PaymentID;
  Uuid OrderID;
  std::string Status;
  std::int64_t MarketplaceFee = 0;
  // SellerAmount is written as seller_amount, whereas PaymentPreference and PaymentSplitResult use
  // SellerReceivable, written as seller_receivable.
  std::int64_t SellerAmount = 0;
  std::int64_t TotalPaidAmount = 0;
};

struct PaymentSplitResult {
  Uuid OrderID;
  std::string PaymentID;
  std::string Status;
  std::int64_t MarketplaceFee = 0;
  std::int64_t SellerReceivable = 0;
  std::int64_t TotalPaidAmount = 0;
};

struct TopProduct {
  Uuid ProductID;
  std::string Name;
  std::int64_t TotalQuantity = 0;
  std::int64_t RevenueCents = 0;
};

struct SellerDashboard {
  Uuid SellerID;
  std::int64_t TotalSalesCents = 0;
  std::int64_t OrdersCount = 0;
  // TopProducts and LowStockAlerts are optional lists, so either can be written as null or as [],
  // depending on how the dashboard is built.
  std::optional<std::vector<TopProduct>> TopProducts;
  std::optional<std::vector<Product>> LowStockAlerts;
};

struct AdminDashboard {
  std::int64_t GMVCents = 0;
  std::int64_t NewCompanies = 0;
  Timestamp WindowStartAt;
};

}  // namespace kestrova::domain

namespace kestrova {

template <>
struct Describe<domain::Tenant> {
  using T = domain::Tenant;
  // The name is how the record is named in the API description, the same role that the page
  // templates' name argument plays.
  static constexpr std::string_view name = "domain.Tenant";
  // Of Tenant's fifteen entries, three are kLater; the other twelve exist in the earlier build
  // too.
  static constexpr auto fields = std::make_tuple(
      field("id", &T::ID), field("cnpj", &T::CNPJ), field("corporate_name", &T::CorporateName),
      field("category", &T::Category), field("license_number", &T::LicenseNumber),
      field("is_verified", &T::IsVerified), field("latitude", &T::Latitude), field("longitude", &T::Longitude),
      field("city", &T::City), field("state", &T::State), field("phone", &T::Phone, kLater),
      field("operating_hours", &T::OperatingHours, kLater), field("is_24_hours", &T::Is24Hours, kLater),
      field("created_at", &T::CreatedAt), field("updated_at", &T::UpdatedAt));
};

template <>
struct Describe<domain::User> {
  using T = domain::User;
  static constexpr std::string_view name = "domain.User";
  // The password hash has an empty JSON key and kNoJson, so it never reaches a JSON body, while
  // its fourth argument still maps it to the password_hash column; username and email_verified are
  // kLater.
  static constexpr auto fields = std::make_tuple(
      field("id", &T::ID), field("company_id", &T::CompanyID), field("role", &T::Role), field("name", &T::Name),
      field("username", &T::Username, kLater), field("email", &T::Email),
      field("email_verified", &T::EmailVerified, kLater),
      field("", &T::PasswordHash, kNoJson, "password_hash"), field("created_at", &T::CreatedAt),
      field("updated_at", &T::UpdatedAt));
};

template <>
struct Describe<domain::Product> {
  using T = domain::Product;
  static constexpr std::string_view name = "domain.Product";
  // Five entries are kLater; expires_at carries kDate, matching the member's note that the store
  // keeps a date.
  static constexpr auto fields = std::make_tuple(
      field("id", &T::ID), field("seller_id", &T::SellerID), field("ean_code", &T::EANCode, kLater),
      field("name", &T::Name), field("description", &T::Description),
      field("manufacturer", &T::Manufacturer, kLater),
      field("category", &T::Category, kLater), field("subcategory", &T::Subcategory, kLater),
      field("batch", &T::Batch),
      field("expires_at", &T::ExpiresAt, kDate), field("price_cents", &T::PriceCents), field("stock", &T::Stock),
      field("observations", &T::Observations, kLater), field("created_at", &T::CreatedAt),
      field("updated_at", &T::UpdatedAt));
};

template <>
struct Describe<domain::ProductWithDistance> {
  using T = domain::ProductWithDistance;
  static constexpr std::string_view name = "domain.ProductWithDistance";
  // kEmbed writes the product's keys beside distance_km instead of under a key of their own, which
  // is why its JSON key is empty; a Product key named distance_km, tenant_city or tenant_state
  // would therefore clash.
  static constexpr auto fields = std::make_tuple(
      field("", &T::Product, kEmbed | kNoColumn), field("distance_km", &T::DistanceKm, kNoColumn),
      field("tenant_city", &T::TenantCity, kOmitEmpty | kNoColumn),
      field("tenant_state", &T::TenantState, kOmitEmpty | kNoColumn));
};

template <>
struct Describe<domain::InventoryItem> {
  using T = domain::InventoryItem;
  static constexpr std::string_view name = "domain.InventoryItem";
  static constexpr auto fields = std::make_tuple(
      field("product_id", &T::ProductID, kNone, "id"), field("seller_id", &T::SellerID), field("name", &T::Name),
      field("batch", &T::Batch), field("expires_at", &T::ExpiresAt), field("quantity", &T::Quantity, kNone, "stock"),
      field("price_cents", &T::PriceCents), field("updated_at", &T::UpdatedAt));
};

template <>
struct Describe<domain::InventoryAdjustment> {
  using T = domain::InventoryAdjustment;
  static constexpr std::string_view name = "domain.InventoryAdjustment";
  static constexpr auto fields =
      std::make_tuple(field("id", &T::ID), field("product_id", &T::ProductID), field("delta", &T::Delta),
                      field("reason", &T::Reason), field("created_at", &T::CreatedAt));
};

template <>
struct Describe<domain::OrderItem> {
  using T = domain::OrderItem;
  static constexpr std::string_view name = "domain.OrderItem";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::ID), field("order_id", &T::OrderID), field("product_id", &T::ProductID),
      field("quantity", &T::Quantity), field("unit_cents", &T::UnitCents), field("batch", &T::Batch),
      field("expires_at", &T::ExpiresAt, kDate));
};

template <>
struct Describe<domain::ShippingAddress> {
  using T = domain::ShippingAddress;
  static constexpr std::string_view name = "domain.ShippingAddress";
  // Each JSON key maps to a column of the same name with a shipping_ prefix, such as street to
  // shipping_street.
  static constexpr auto fields = std::make_tuple(
      field("recipient_name", &T::RecipientName, kNone, "shipping_recipient_name"),
      field("street", &T::Street, kNone, "shipping_street"), field("number", &T::Number, kNone, "shipping_number"),
      field("complement", &T::Complement, kOmitEmpty, "shipping_complement"),
      field("district", &T::District, kNone, "shipping_district"), field("city", &T::City, kNone, "shipping_city"),
      field("state", &T::State, kNone, "shipping_state"), field("zip_code", &T::ZipCode, kNone, "shipping_zip_code"),
      field("country", &T::Country, kNone, "shipping_country"));
};

template <>
struct Describe<domain::Order> {
  using T = domain::Order;
  static constexpr std::string_view name = "domain.Order";
  // payment_method is the order's only kLater entry, while items and shipping carry kNoColumn.
  static constexpr auto fields = std::make_tuple(
      field("id", &T::ID), field("buyer_id", &T::BuyerID), field("seller_id", &T::SellerID),
      field("status", &T::Status), field("total_cents", &T::TotalCents), field("payment_method", &T::PaymentMethod, kLater),
      field("items", &T::Items, kNoColumn), field("shipping", &T::Shipping, kNoColumn),
      field("created_at", &T::CreatedAt), field("updated_at", &T::UpdatedAt));
};

template <>
struct Describe<domain::CartItem> {
  using T = domain::CartItem;
  static constexpr std::string_view name = "domain.CartItem";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::ID), field("buyer_id", &T::BuyerID), field("product_id", &T::ProductID),
      field("quantity", &T::Quantity), field("unit_cents", &T::UnitCents), field("product_name", &T::ProductName),
      field("batch", &T::Batch), field("expires_at", &T::ExpiresAt, kDate), field("created_at", &T::CreatedAt),
      field("updated_at", &T::UpdatedAt));
};

template <>
struct Describe<domain::CartSummary> {
  using T = domain::CartSummary;
  static constexpr std::string_view name = "domain.CartSummary";
  // items has no column, but the three amounts and the discount reason do.
  static constexpr auto fields = std::make_tuple(
      field("items", &T::Items, kNoColumn), field("subtotal_cents", &T::SubtotalCents),
      field("discount_cents", &T::DiscountCents), field("total_cents", &T::TotalCents),
      field("discount_reason", &T::DiscountReason, kOmitEmpty));
};

template <>
struct Describe<domain::Review> {
  using T = domain::Review;
  static constexpr std::string_view name = "domain.Review";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::ID), field("order_id", &T::OrderID), field("buyer_id", &T::BuyerID),
      field("seller_id", &T::SellerID), field("rating", &T::Rating), field("comment", &T::Comment),
      field("created_at", &T::CreatedAt));
};

template <>
struct Describe<domain::CompanyRating> {
  using T = domain::CompanyRating;
  static constexpr std::string_view name = "domain.CompanyRating";
  static constexpr auto fields = std::make_tuple(field("company_id", &T::CompanyID, kNoColumn),
                                                 field("average_score", &T::AverageScore, kNoColumn),
                                                 field("total_reviews", &T::TotalReviews, kNoColumn));
};

template <>
struct Describe<domain::Shipment> {
  using T = domain::Shipment;
  static constexpr std::string_view name = "domain.Shipment";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::ID), field("order_id", &T::OrderID), field("carrier", &T::Carrier),
      field("tracking_code", &T::TrackingCode), field("external_tracking", &T::ExternalTracking),
      field("status", &T::Status), field("created_at", &T::CreatedAt), field("updated_at", &T::UpdatedAt));
};

template <>
struct Describe<domain::ShippingSettings> {
  using T = domain::ShippingSettings;
  static constexpr std::string_view name = "domain.ShippingSettings";
  static constexpr auto fields = std::make_tuple(
      field("vendor_id", &T::VendorID), field("active", &T::Active), field("max_radius_km", &T::MaxRadiusKm),
      field("price_per_km_cents", &T::PricePerKmCents), field("min_fee_cents", &T::MinFeeCents),
      field("free_shipping_threshold_cents", &T::FreeShippingThresholdCents),
      field("pickup_active", &T::PickupActive), field("pickup_address", &T::PickupAddress),
      field("pickup_hours", &T::PickupHours), field("latitude", &T::Latitude), field("longitude", &T::Longitude),
      field("created_at", &T::CreatedAt), field("updated_at", &T::UpdatedAt));
};

template <>
struct Describe<domain::ShippingMethod> {
  using T = domain::ShippingMethod;
  static constexpr std::string_view name = "domain.ShippingMethod";
  static constexpr auto fields = std::make_tuple(
      field("id", &T::ID), field("vendor_id", &T::VendorID), field("type", &T::Type), field("active", &T::Active),
      field("preparation_minutes", &T::PreparationMinutes), field("max_radius_km", &T::MaxRadiusKm),
      field("min_fee_cents", &T::MinFeeCents), field("price_per_km_cents", &T::PricePerKmCents),
      field("free_shipping_threshold_cents", &T::FreeShippingThresholdCents, kOmitEmpty),
      field("pickup_address", &T::PickupAddress), field("pickup_hours", &T::PickupHours),
      field("created_at", &T::CreatedAt), field("updated_at", &T::UpdatedAt));
};

template <>
struct Describe<domain::ShippingOption> {
  using T = domain::ShippingOption;
  static constexpr std::string_view name = "domain.ShippingOption";
  static constexpr auto fields = std::make_tuple(
      field("type", &T::Type, kNoColumn), field("value_cents", &T::ValueCents, kNoColumn),
      field("estimated_minutes", &T::EstimatedMinutes, kNoColumn), field("description", &T::Description, kNoColumn),
      field("distance_km", &T::DistanceKm, kOmitEmpty | kNoColumn));
};

template <>
struct Describe<domain::PaymentPreference> {
  using T = domain::PaymentPreference;
  static constexpr std::string_view name = "domain.PaymentPreference";
  // Every entry is kNoColumn, so a payment preference is only exchanged as JSON.
  static constexpr auto fields = std::make_tuple(
      field("order_id", &T::OrderID, kNoColumn), field("gateway", &T::Gateway, kNoColumn),
      field("commission_pct", &T::CommissionPct, kNoColumn), field("marketplace_fee", &T::MarketplaceFee, kNoColumn),
      field("seller_receivable", &T::SellerReceivable, kNoColumn), field("payment_url", &T::PaymentURL, kNoColumn));
};

template <>
struct Describe<domain::PaymentWebhookEvent> {
  using T = domain::PaymentWebhookEvent;
  static constexpr std::string_view name = "domain.PaymentWebhookEvent";
  static constexpr auto fields = std::make_tuple(
      field("payment_id", &T::PaymentID, kNoColumn), field("order_id", &T::OrderID, kNoColumn),
      field("status", &T::Status, kNoColumn), field("marketplace_fee", &T::MarketplaceFee, kNoColumn),
      field("seller_amount", &T::SellerAmount, kNoColumn), field("total_paid_amount", &T::TotalPaidAmount, kNoColumn));
};

template <>
struct Describe<domain::PaymentSplitResult> {
  using T = domain::PaymentSplitResult;
  static constexpr std::string_view name = "domain.PaymentSplitResult";
  static constexpr auto fields = std::make_tuple(
      field("order_id", &T::OrderID, kNoColumn), field("payment_id", &T::PaymentID, kNoColumn),
      field("status", &T::Status, kNoColumn), field("marketplace_fee", &T::MarketplaceFee, kNoColumn),
      field("seller_receivable", &T::SellerReceivable, kNoColumn),
      field("total_paid_amount", &T::TotalPaidAmount, kNoColumn));
};

template <>
struct Describe<domain::TopProduct> {
  using T = domain::TopProduct;
  static constexpr std::string_view name = "domain.TopProduct";
  // Unlike the dashboard that lists them, TopProduct entries carry no kNoColumn, so each one maps
  // to a column named after its key.
  static constexpr auto fields =
      std::make_tuple(field("product_id", &T::ProductID), field("name", &T::Name),
                      field("total_quantity", &T::TotalQuantity), field("revenue_cents", &T::RevenueCents));
};

template <>
struct Describe<domain::SellerDashboard> {
  using T = domain::SellerDashboard;
  static constexpr std::string_view name = "domain.SellerDashboard";
  static constexpr auto fields = std::make_tuple(
      field("seller_id", &T::SellerID, kNoColumn), field("total_sales_cents", &T::TotalSalesCents, kNoColumn),
      field("orders_count", &T::OrdersCount, kNoColumn), field("top_products", &T::TopProducts, kNoColumn),
      field("low_stock_alerts", &T::LowStockAlerts, kNoColumn));
};

template <>
struct Describe<domain::AdminDashboard> {
  using T = domain::AdminDashboard;
  static constexpr std::string_view name = "domain.AdminDashboard";
  // All three entries are kNoColumn, so the admin dashboard exists only as JSON.
  static constexpr auto fields =
      std::make_tuple(field("gmv_cents", &T::GMVCents, kNoColumn), field("new_companies", &T::NewCompanies, kNoColumn),
                      field("window_start_at", &T::WindowStartAt, kNoColumn));
};

}  // namespace kestrova
