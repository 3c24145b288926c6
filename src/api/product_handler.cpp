// Catalogue and inventory endpoints: product changes (for the seller's own
// company or an administrator), the open product list and detail, the buyer
// search by distance, and the seller's stock; the buyer fee and the day
// windows are the catalogue service's.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>

#include "domain/filters.h"
#include "domain/records.h"
#include "api/dto.h"
#include "api/handler.h"
#include "api/requests.h"
#include "platform/fields.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/uuid.h"

namespace kestrova::api {

namespace {

constexpr double kPi = 3.141592653589793;

// A decimal floating-point number (optional sign, digits with an optional
// point and exponent; also the words inf, infinity and nan). A value beyond
// the double range is an error; one too small to represent becomes 0 or a
// denormal.
std::optional<double> parseDouble(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ptr != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Tell overflow (an error) from underflow (a tiny or zero value).
    const std::string copy(s);
    v = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(v)) return std::nullopt;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

// A coordinate the distance computation can work with: finite, and small
// enough that converting it to radians does not overflow.
bool usableCoordinate(double v) { return std::isfinite(v) && std::isfinite(v * kPi); }

}  // namespace

Result<domain::Product> CatalogueHandler::CreateProduct(Request& r, const Caller& caller) const {
  registerProductRequest req;
  if (Status st = readBody(r, req, fields_); !st.ok()) return st.error();
  domain::Product p = std::move(req);
  if (Status st = catalogue_->RegisterProduct(r.ctx, caller, p); !st.ok()) return st.error();
  return p;
}

Result<domain::ProductPage> CatalogueHandler::ListProducts(Request& r) const {
  const auto [page, pageSize] = parsePagination(r);
  domain::ProductFilter filter;
  auto search = queryValue(r, "search");
  if (!search) return search.error();
  filter.Search = std::move(*search);
  return catalogue_->ListProducts(r.ctx, std::move(filter), page, pageSize);
}

Result<domain::ProductSearchPage> CatalogueHandler::SearchProducts(Request& r, const MaybeCaller& caller) const {
  const auto [page, pageSize] = parsePagination(r);
  domain::ProductSearchFilter filter;
  auto search = queryValue(r, "search");
  if (!search) return search.error();
  filter.Search = std::move(*search);

  const std::string latText = r.query("lat");
  const std::string lngText = r.query("lng");
  if (latText.empty() || lngText.empty()) return malformed("lat and lng query params are required");
  const auto lat = parseDouble(latText);
  if (!lat || !usableCoordinate(*lat)) return malformed("invalid lat value");
  const auto lng = parseDouble(lngText);
  if (!lng || !usableCoordinate(*lng)) return malformed("invalid lng value");
  filter.BuyerLat = *lat;
  filter.BuyerLng = *lng;

  // Malformed optional filters are ignored, never refused.
  if (auto v = text::parseInt64(r.query("min_price"))) filter.MinPriceCents = *v;
  if (auto v = text::parseInt64(r.query("max_price"))) filter.MaxPriceCents = *v;
  if (auto v = parseDouble(r.query("max_distance")); v && std::isfinite(*v)) filter.MaxDistanceKm = *v;
  const std::optional<std::int64_t> expiresWithin = text::parseInt64(r.query("expires_before"));

  return catalogue_->SearchProducts(r.ctx, caller, std::move(filter), page, pageSize, expiresWithin);
}

Result<domain::Product> CatalogueHandler::GetProduct(Request& r) const {
  auto id = pathId(r);
  if (!id) return id.error();
  return catalogue_->GetProduct(r.ctx, *id);
}

Result<domain::Product> CatalogueHandler::UpdateProduct(Request& r, const Caller& caller) const {
  auto id = pathId(r);
  if (!id) return id.error();
  updateProductRequest req;
  if (Status st = readBody(r, req, fields_); !st.ok()) return st.error();
  return catalogue_->UpdateProduct(r.ctx, caller, *id, req.changes<domain::Product>());
}

Result<NoContent> CatalogueHandler::DeleteProduct(Request& r, const Caller& caller) const {
  auto id = pathId(r);
  if (!id) return id.error();
  if (Status st = catalogue_->DeleteProduct(r.ctx, caller, *id); !st.ok()) return st.error();
  return NoContent{};
}

Result<domain::InventoryPage> CatalogueHandler::ListInventory(Request& r, const Caller& caller) const {
  const auto [page, pageSize] = parsePagination(r);
  std::optional<std::int64_t> expiringWithin;
  if (const std::string days = r.query("expires_in_days"); !days.empty()) {
    expiringWithin = text::parseInt64(days);
    if (!expiringWithin || *expiringWithin < 0) return malformed("invalid expires_in_days");
  }
  return catalogue_->ListInventory(r.ctx, caller, domain::InventoryFilter{}, page, pageSize, expiringWithin);
}

Result<domain::InventoryItem> CatalogueHandler::AdjustInventory(Request& r, const Caller& caller) const {
  inventoryAdjustRequest req;
  if (Status st = readBody(r, req, fields_); !st.ok()) return st.error();
  return catalogue_->AdjustInventory(r.ctx, caller, req.ProductID, req.Delta, req.Reason);
}

}  // namespace kestrova::api
