#pragma once
// Inputs of the store's list operations, the record search request, and the
// page records that list responses are written as.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "domain/records.h"

namespace kestrova::domain {

// ---- filters (never written as JSON) ---------------------------------------
// An absent optional field or an empty text sets no condition.

struct CompanyFilter {
  std::string Category;
  std::string Search;
  std::string City;
  std::string State;
  int Limit = 0;
  int Offset = 0;
};

struct UserFilter {
  std::optional<Uuid> CompanyID;
  int Limit = 0;
  int Offset = 0;
};

struct ProductFilter {
  std::optional<Uuid> SellerID;
  std::string Category;
  std::string Search;
  int Limit = 0;
  int Offset = 0;
};

struct ProductSearchFilter {
  std::string Search;
  std::string Category;
  std::optional<std::int64_t> MinPriceCents;
  std::optional<std::int64_t> MaxPriceCents;
  std::optional<Timestamp> ExpiresAfter;
  std::optional<Timestamp> ExpiresBefore;
  std::optional<double> MaxDistanceKm;
  double BuyerLat = 0;
  double BuyerLng = 0;
  std::optional<Uuid> ExcludeSellerID;
  int Limit = 0;
  int Offset = 0;
};

struct RecordSearchFilter {
  std::string Query;
  std::string SortBy;
  std::string SortOrder;
  std::optional<Timestamp> CreatedAfter;
  std::optional<Timestamp> CreatedBefore;
  int Limit = 0;
  int Offset = 0;
};

struct InventoryFilter {
  std::optional<Timestamp> ExpiringBefore;
  std::optional<Uuid> SellerID;
  int Limit = 0;
  int Offset = 0;
};

struct OrderFilter {
  std::optional<Uuid> BuyerID;
  std::optional<Uuid> SellerID;
  OrderStatus Status;  // empty for any
  int Limit = 0;
  int Offset = 0;
};

struct ShipmentFilter {
  std::optional<Uuid> SellerID;
  int Limit = 0;
  int Offset = 0;
};

struct ReviewFilter {
  std::optional<Uuid> SellerID;
  int Limit = 0;
  int Offset = 0;
};

// The marketplace record search as the endpoint hands it to the service.
struct SearchRequest {
  std::string Query;
  int Page = 0;
  int PageSize = 0;
  std::string SortBy;
  std::string SortOrder;
  std::optional<Timestamp> CreatedAfter;
  std::optional<Timestamp> CreatedBefore;
};

// ---- pages -----------------------------------------------------------------
// The list is absent (JSON null) or present (an array, [] when empty); which
// one an empty result gives is decided where the page is built.

struct CompanyPage {
  std::optional<std::vector<Tenant>> Companies;
  std::int64_t Total = 0;
  int Page = 0;
  int PageSize = 0;
};

struct UserPage {
  std::optional<std::vector<User>> Users;
  std::int64_t Total = 0;
  int Page = 0;
  int PageSize = 0;
};

struct ProductPage {
  std::optional<std::vector<Product>> Products;
  std::int64_t Total = 0;
  int Page = 0;
  int PageSize = 0;
};

struct ProductSearchPage {
  std::optional<std::vector<ProductWithDistance>> Products;
  std::int64_t Total = 0;
  int Page = 0;
  int PageSize = 0;
};

struct InventoryPage {
  std::optional<std::vector<InventoryItem>> Items;
  std::int64_t Total = 0;
  int Page = 0;
  int PageSize = 0;
};

struct OrderPage {
  std::optional<std::vector<Order>> Orders;
  std::int64_t Total = 0;
  int Page = 0;
  int PageSize = 0;
};

struct ShipmentPage {
  std::optional<std::vector<Shipment>> Shipments;
  std::int64_t Total = 0;
  int Page = 0;
  int PageSize = 0;
};

struct ReviewPage {
  std::optional<std::vector<Review>> Reviews;
  std::int64_t Total = 0;
  int Page = 0;
  int PageSize = 0;
};

// The marketplace record search result.
struct PaginationResponse {
  std::optional<std::vector<Product>> Items;
  std::int64_t TotalCount = 0;
  int CurrentPage = 0;
  int TotalPages = 0;
};

}  // namespace kestrova::domain

namespace kestrova {

namespace domain::detail {
// The description shared by every page record: list key, then total, page, page size.
template <class P, class L>
constexpr auto pageFields(std::string_view listKey, L P::*list) {
  return std::make_tuple(field(listKey, list, kNoColumn), field("total", &P::Total, kNoColumn),
                         field("page", &P::Page, kNoColumn), field("page_size", &P::PageSize, kNoColumn));
}
}  // namespace domain::detail

template <>
struct Describe<domain::CompanyPage> {
  static constexpr std::string_view name = "domain.CompanyPage";
  static constexpr auto fields = domain::detail::pageFields("tenants", &domain::CompanyPage::Companies);
};
template <>
struct Describe<domain::UserPage> {
  static constexpr std::string_view name = "domain.UserPage";
  static constexpr auto fields = domain::detail::pageFields("users", &domain::UserPage::Users);
};
template <>
struct Describe<domain::ProductPage> {
  static constexpr std::string_view name = "domain.ProductPage";
  static constexpr auto fields = domain::detail::pageFields("products", &domain::ProductPage::Products);
};
template <>
struct Describe<domain::ProductSearchPage> {
  static constexpr std::string_view name = "domain.ProductSearchPage";
  static constexpr auto fields = domain::detail::pageFields("products", &domain::ProductSearchPage::Products);
};
template <>
struct Describe<domain::InventoryPage> {
  static constexpr std::string_view name = "domain.InventoryPage";
  static constexpr auto fields = domain::detail::pageFields("items", &domain::InventoryPage::Items);
};
template <>
struct Describe<domain::OrderPage> {
  static constexpr std::string_view name = "domain.OrderPage";
  static constexpr auto fields = domain::detail::pageFields("orders", &domain::OrderPage::Orders);
};
template <>
struct Describe<domain::ShipmentPage> {
  static constexpr std::string_view name = "domain.ShipmentPage";
  static constexpr auto fields = domain::detail::pageFields("shipments", &domain::ShipmentPage::Shipments);
};
template <>
struct Describe<domain::ReviewPage> {
  static constexpr std::string_view name = "domain.ReviewPage";
  static constexpr auto fields = domain::detail::pageFields("reviews", &domain::ReviewPage::Reviews);
};
template <>
struct Describe<domain::PaginationResponse> {
  using T = domain::PaginationResponse;
  static constexpr std::string_view name = "domain.PaginationResponse";
  static constexpr auto fields = std::make_tuple(
      field("items", &T::Items, kNoColumn), field("total_count", &T::TotalCount, kNoColumn),
      field("current_page", &T::CurrentPage, kNoColumn), field("total_pages", &T::TotalPages, kNoColumn));
};

}  // namespace kestrova
