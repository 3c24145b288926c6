// Catalogue and inventory endpoints: product changes (for the seller's own
// company or an administrator), the open product list and detail, the buyer
// search with its fee and distance, and the seller's stock.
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
#include "domain/money.h"
#include "domain/records.h"
#include "http/handler/dto.h"
#include "http/handler/handler.h"
#include "http/handler/requests.h"
#include "platform/fields.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/uuid.h"

namespace kestrova::http::handler {

using namespace std::string_view_literals;

namespace {

constexpr std::string_view kUnauthenticated = "authentication required";

// Day counts beyond this (about 5 000 years) are treated as this many; the
// resulting instant then still lies in the range the database accepts.
constexpr std::int64_t kMaxDays = 2'000'000;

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

// price × (1 + rate) in double precision, truncated toward zero and kept
// within the int64 range.
std::int64_t withBuyerFee(std::int64_t priceCents, double rate) {
  const double v = static_cast<double>(priceCents) * (1.0 + rate);
  if (std::isnan(v)) return priceCents;
  return money::truncateCents(v);
}

// The current local time plus `days` calendar days.
Timestamp nowPlusCalendarDays(std::int64_t days) {
  if (days > kMaxDays) days = kMaxDays;
  return Timestamp::nowLocal().addDays(static_cast<int>(days));
}

// The current local time plus `days` periods of 24 hours.
Timestamp nowPlus24hPeriods(std::int64_t days) {
  if (days > kMaxDays) days = kMaxDays;
  const Timestamp now = Timestamp::nowLocal();
  return Timestamp::fromUnix(now.unixSeconds + days * 86400, now.nanos, now.offsetSeconds);
}

}  // namespace

void Handler::CreateProduct(Request& r, Response& w) const {
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, kUnauthenticated);

  registerProductRequest req;
  if (Status st = decodeJSON(r, req); !st.ok()) return writeError(w, 400, st.error());

  domain::Product p = std::move(req);
  if (Status st = catalogue_->RegisterProduct(r.ctx, *caller, p); !st.ok())
    return writeError(w, statusFor(st.error(), {{ErrorKind::Invalid, 400}, {ErrorKind::Forbidden, 403}}, 500), st.error());
  writeJSON(w, 201, p);
}

void Handler::ListProducts(Request& r, Response& w) const {
  const auto [page, pageSize] = parsePagination(r);
  domain::ProductFilter filter;
  auto search = queryText(r, "search");
  if (!search) return writeError(w, 400, search.error());
  filter.Search = std::move(*search);
  auto res = catalogue_->ListProducts(r.ctx, std::move(filter), page, pageSize);
  if (!res) return writeError(w, 500, res.error());
  writeJSON(w, 200, *res);
}

void Handler::SearchProducts(Request& r, Response& w) const {
  const auto [page, pageSize] = parsePagination(r);
  domain::ProductSearchFilter filter;
  auto search = queryText(r, "search");
  if (!search) return writeError(w, 400, search.error());
  filter.Search = std::move(*search);

  const std::string latText = r.query("lat");
  const std::string lngText = r.query("lng");
  if (latText.empty() || lngText.empty()) return writeError(w, 400, "lat and lng query params are required"sv);
  const auto lat = parseDouble(latText);
  if (!lat || !usableCoordinate(*lat)) return writeError(w, 400, "invalid lat value"sv);
  const auto lng = parseDouble(lngText);
  if (!lng || !usableCoordinate(*lng)) return writeError(w, 400, "invalid lng value"sv);
  filter.BuyerLat = *lat;
  filter.BuyerLng = *lng;

  // Malformed optional filters are ignored, never refused.
  if (auto v = text::parseInt64(r.query("min_price"))) filter.MinPriceCents = *v;
  if (auto v = text::parseInt64(r.query("max_price"))) filter.MaxPriceCents = *v;
  if (auto v = parseDouble(r.query("max_distance")); v && std::isfinite(*v)) filter.MaxDistanceKm = *v;
  if (auto v = text::parseInt64(r.query("expires_before")); v && *v > 0) filter.ExpiresBefore = nowPlusCalendarDays(*v);

  std::optional<usecase::Caller> caller;
  if (auto c = getCaller(r)) caller = std::move(*c);
  auto res = catalogue_->SearchProducts(r.ctx, caller, std::move(filter), page, pageSize);
  if (!res) return writeError(w, 500, res.error());
  if (buyerFeeRate_ > 0 && res->Items) {
    for (auto& hit : *res->Items) hit.Product.PriceCents = withBuyerFee(hit.Product.PriceCents, buyerFeeRate_);
  }
  writeJSON(w, 200, *res);
}

void Handler::GetProduct(Request& r, Response& w) const {
  auto id = parseUUIDFromPath(r.path);
  if (!id) return writeError(w, 400, id.error());
  auto product = catalogue_->GetProduct(r.ctx, *id);
  if (!product) return writeError(w, 404, product.error());
  writeJSON(w, 200, *product);
}

void Handler::UpdateProduct(Request& r, Response& w) const {
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, kUnauthenticated);

  auto id = parseUUIDFromPath(r.path);
  if (!id) return writeError(w, 400, id.error());
  updateProductRequest req;
  if (Status st = decodeJSON(r, req); !st.ok()) return writeError(w, 400, st.error());

  auto product = catalogue_->UpdateProduct(r.ctx, *caller, *id, req.changes<domain::Product>());
  if (!product) {
    const auto& err = product.error();
    return writeError(w, statusFor(err, {{ErrorKind::NoRows, 404}, {ErrorKind::Forbidden, 403}}, 500), err);
  }
  writeJSON(w, 200, *product);
}

void Handler::DeleteProduct(Request& r, Response& w) const {
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, kUnauthenticated);

  auto id = parseUUIDFromPath(r.path);
  if (!id) return writeError(w, 400, id.error());
  if (Status st = catalogue_->DeleteProduct(r.ctx, *caller, *id); !st.ok())
    return writeError(w, statusFor(st.error(), {{ErrorKind::Forbidden, 403}}, 400), st.error());
  w.writeHeader(204);
}

void Handler::ListInventory(Request& r, Response& w) const {
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, kUnauthenticated);

  const auto [page, pageSize] = parsePagination(r);
  domain::InventoryFilter filter;
  if (const std::string days = r.query("expires_in_days"); !days.empty()) {
    const auto n = text::parseInt64(days);
    if (!n || *n < 0) return writeError(w, 400, "invalid expires_in_days"sv);
    filter.ExpiringBefore = nowPlus24hPeriods(*n);
  }

  auto res = catalogue_->ListInventory(r.ctx, *caller, std::move(filter), page, pageSize);
  if (!res) return writeError(w, statusFor(res.error(), {{ErrorKind::Invalid, 400}}, 500), res.error());
  writeJSON(w, 200, *res);
}

void Handler::AdjustInventory(Request& r, Response& w) const {
  auto caller = getCaller(r);
  if (!caller) return writeError(w, 401, kUnauthenticated);

  inventoryAdjustRequest req;
  if (Status st = decodeJSON(r, req); !st.ok()) return writeError(w, 400, st.error());
  auto item = catalogue_->AdjustInventory(r.ctx, *caller, req.ProductID, req.Delta, req.Reason);
  if (!item) return writeError(w, statusFor(item.error(), {{ErrorKind::Forbidden, 403}}, 400), item.error());
  writeJSON(w, 200, *item);
}

}  // namespace kestrova::http::handler
