#pragma once
// Inputs of the store's list operations, the record search request, and the
// page records that list responses are written as.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
  std::int64_t Limit = 0;
  std::int64_t Offset = 0;
};

struct UserFilter {
  std::optional<Uuid> CompanyID;
  std::int64_t Limit = 0;
  std::int64_t Offset = 0;
};

struct ProductFilter {
  std::optional<Uuid> SellerID;
  std::string Category;
  std::string Search;
  std::int64_t Limit = 0;
  std::int64_t Offset = 0;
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
  std::int64_t Limit = 0;
  std::int64_t Offset = 0;
};

struct RecordSearchFilter {
  std::string Query;
  std::string SortBy;
  std::string SortOrder;
  std::optional<Timestamp> CreatedAfter;
  std::optional<Timestamp> CreatedBefore;
  std::int64_t Limit = 0;
  std::int64_t Offset = 0;
};

struct InventoryFilter {
  std::optional<Timestamp> ExpiringBefore;
  std::optional<Uuid> SellerID;
  std::int64_t Limit = 0;
  std::int64_t Offset = 0;
};

struct OrderFilter {
  std::optional<Uuid> BuyerID;
  std::optional<Uuid> SellerID;
  OrderStatus Status;  // empty for any
  std::optional<Uuid> PartyID;  // orders in which this company is buyer or seller
  std::int64_t Limit = 0;
  std::int64_t Offset = 0;
};

struct ShipmentFilter {
  std::optional<Uuid> SellerID;
  std::int64_t Limit = 0;
  std::int64_t Offset = 0;
};

struct ReviewFilter {
  std::optional<Uuid> SellerID;
  std::int64_t Limit = 0;
  std::int64_t Offset = 0;
};

// The marketplace record search as the endpoint hands it to the service.
struct SearchRequest {
  std::string Query;
  std::int64_t Page = 0;
  std::int64_t PageSize = 0;
  std::string SortBy;
  std::string SortOrder;
  std::optional<Timestamp> CreatedAfter;
  std::optional<Timestamp> CreatedBefore;
};

// ---- pages -----------------------------------------------------------------
// The list is absent (JSON null) or present (an array, [] when empty); which
// one an empty result gives is decided where the page is built.

// One page of a list, written as {"<key>":[...],"total":…,"page":…,"page_size":…}
// and described in the API description under `name`.
template <class T, Key key, Key name>
struct Page {
  std::optional<std::vector<T>> Items;
  std::int64_t Total = 0;
  std::int64_t Page = 0;
  std::int64_t PageSize = 0;
};

using CompanyPage = Page<Tenant, "tenants", "domain.CompanyPage">;
using UserPage = Page<User, "users", "domain.UserPage">;
using ProductPage = Page<Product, "products", "domain.ProductPage">;
using ProductSearchPage = Page<ProductWithDistance, "products", "domain.ProductSearchPage">;
using InventoryPage = Page<InventoryItem, "items", "domain.InventoryPage">;
using OrderPage = Page<Order, "orders", "domain.OrderPage">;
using ShipmentPage = Page<Shipment, "shipments", "domain.ShipmentPage">;
using ReviewPage = Page<Review, "reviews", "domain.ReviewPage">;

// The marketplace record search result.
struct PaginationResponse {
  std::optional<std::vector<Product>> Items;
  std::int64_t TotalCount = 0;
  std::int64_t CurrentPage = 0;
  std::int64_t TotalPages = 0;
};

}  // namespace kestrova::domain

namespace kestrova {

template <class T, Key key, Key pageName>
struct Describe<domain::Page<T, key, pageName>> {
  using P = domain::Page<T, key, pageName>;
  static constexpr std::string_view name = pageName.view();
  static constexpr auto fields =
      std::make_tuple(field(key.view(), &P::Items, kNoColumn), field("total", &P::Total, kNoColumn),
                      field("page", &P::Page, kNoColumn), field("page_size", &P::PageSize, kNoColumn));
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
