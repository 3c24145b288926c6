// Catalogue and inventory operations: identifiers of new products, page
// arithmetic, and the normalisation of the record search. Contents of
// products are not checked here; the store enforces the catalogue's rules
// (stock never below zero, ordered products kept).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/money.h"
#include "domain/paging.h"
#include "usecase/catalogue.h"
#include "usecase/paging.h"
#include "platform/text.h"

namespace kestrova::usecase {

namespace {

// Message for ListInventory when a caller who is not an administrator belongs to no company; that
// refusal has kind Invalid.
constexpr std::string_view kNoCompany = "the caller belongs to no company";
// Message of the Forbidden refusal in UpdateProduct, DeleteProduct and AdjustInventory when the
// caller may not act for the product's seller.
constexpr std::string_view kOtherCompany = "product belongs to another company";

// Day counts beyond this (about 5 000 years) are treated as this many; the
// resulting instant then still lies in the range the database accepts.
constexpr std::int64_t kMaxDays = 2'000'000;

// Copies the trimmed view into an owned string, so the filter fields keep their text independent
// of the request.
std::string trimSpace(std::string_view s) { return std::string(text::trimSpace(s)); }

// Lowers letters byte by byte; the unsigned char parameter keeps std::tolower defined for bytes
// above 0x7F. ListRecords uses it so that " ASC " becomes "asc".
std::string toLowerAscii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

// Example: 999 cents at rate 0.05 gives 1048.95, truncated to 1048; 1000 cents gives 1050. A NaN
// product, as from a NaN rate, returns the price unchanged.
std::int64_t withBuyerFee(std::int64_t priceCents, double rate) {
  const double v = static_cast<double>(priceCents) * (1.0 + rate);
  if (std::isnan(v)) return priceCents;
  return money::truncateCents(v);
}

// Only the upper bound is clamped; once it is, the count fits the int that addDays takes.
Timestamp nowPlusCalendarDays(std::int64_t days) {
  if (days > kMaxDays) days = kMaxDays;
  return Timestamp::nowLocal().addDays(static_cast<int>(days));
}

// Adds days × 86400 seconds to the current Unix seconds and keeps its nanoseconds and offset, so 2
// days is always 172 800 s later.
Timestamp nowPlus24hPeriods(std::int64_t days) {
  if (days > kMaxDays) days = kMaxDays;
  const Timestamp now = Timestamp::nowLocal();
  return Timestamp::fromUnix(now.unixSeconds + days * 86400, now.nanos, now.offsetSeconds);
}

CatalogueService::CatalogueService(std::shared_ptr<CatalogueStore> store, double buyerFeeRate)
    : store_(std::move(store)), buyerFeeRate_(buyerFeeRate) {}

// A nil seller is filled from the caller's company; a named seller must be one the caller may act
// for. The ID is always replaced by a new v7 UUID before the store sees the product.
Status CatalogueService::RegisterProduct(const Context& ctx, const Caller& caller, domain::Product& product) const {
  if (product.SellerID.isNil()) {
    if (!caller.CompanyID)
      return Error("seller_id is required: the caller belongs to no company", ErrorKind::Invalid);
    product.SellerID = *caller.CompanyID;
  } else if (!caller.mayActFor(product.SellerID)) {
    return Error("cannot create products for another company", ErrorKind::Forbidden);
  }
  product.ID = Uuid::v7();
  return store_->CreateProduct(ctx, product);
}

// listPage does the page arithmetic and calls the lambda with the finished filter; the lambda
// captures ctx by reference and is used only during this call.
Result<domain::ProductPage> CatalogueService::ListProducts(const Context& ctx, domain::ProductFilter filter, std::int64_t page,
                                                           std::int64_t pageSize) const {
  return listPage<domain::ProductPage>(std::move(filter), page, pageSize,
                                        [&](const domain::ProductFilter& f) { return store_->ListProducts(ctx, f); });
}

Result<domain::ProductSearchPage> CatalogueService::SearchProducts(const Context& ctx,
                                                                   const std::optional<Caller>& caller,
                                                                   domain::ProductSearchFilter filter, std::int64_t page,
                                                                   std::int64_t pageSize,
                                                                   std::optional<std::int64_t> expiresWithinDays) const {
  // A zero or negative count leaves ExpiresBefore as the filter had it; the cut-off counts
  // calendar days, whereas ListInventory counts periods of 24 hours.
  if (expiresWithinDays && *expiresWithinDays > 0) filter.ExpiresBefore = nowPlusCalendarDays(*expiresWithinDays);
  // Only callers with a company are excluded from their own products; anonymous callers and
  // callers without a company see every seller.
  if (caller && caller->CompanyID) filter.ExcludeSellerID = caller->CompanyID;
  auto out = listPage<domain::ProductSearchPage>(std::move(filter), page, pageSize,
                                                     [&](const domain::ProductSearchFilter& f) { return store_->SearchProducts(ctx, f); });
  if (!out) return out;
  // A search that found nothing is an empty list, never an absent one.
  if (!out->Items) out->Items.emplace();
  // The fee is added after paging, to each returned hit; the store's stored price is never
  // changed.
  if (buyerFeeRate_ > 0) {
    for (auto& hit : *out->Items) hit.Product.PriceCents = withBuyerFee(hit.Product.PriceCents, buyerFeeRate_);
  }
  return out;
}

Result<domain::PaginationResponse> CatalogueService::ListRecords(const Context& ctx,
                                                                 const domain::SearchRequest& req) const {
  domain::RecordSearchFilter filter;
  filter.Query = trimSpace(req.Query);
  filter.SortBy = trimSpace(req.SortBy);
  // Only the order is lowercased; SortBy is passed on trimmed but with its case kept.
  filter.SortOrder = toLowerAscii(trimSpace(req.SortOrder));
  if (filter.SortBy.empty()) filter.SortBy = "updated_at";
  if (filter.SortOrder.empty()) filter.SortOrder = "desc";
  filter.CreatedAfter = req.CreatedAfter;
  filter.CreatedBefore = req.CreatedBefore;

  // The reported CurrentPage is the normalised page from pageWindow, not the raw req.Page, and
  // TotalPages uses the normalised page size as well.
  const auto win = domain::pageWindow(req.Page, req.PageSize);
  filter.Limit = win.limit;
  filter.Offset = win.offset;

  auto res = store_->ListRecords(ctx, filter);
  if (!res) return res.error();
  domain::PaginationResponse out;
  // An absent item list from the store becomes an empty vector.
  out.Items = res->items ? std::move(res->items) : std::vector<domain::Product>{};
  out.TotalCount = res->total;
  out.CurrentPage = win.page;
  out.TotalPages = domain::totalPages(res->total, win.pageSize);
  return out;
}

Result<domain::InventoryPage> CatalogueService::ListInventory(const Context& ctx, const Caller& caller,
                                                              domain::InventoryFilter filter, std::int64_t page,
                                                              std::int64_t pageSize,
                                                              std::optional<std::int64_t> expiringWithinDays) const {
  // Any given count is applied, zero included, so 0 sets the cut-off to the current instant.
  if (expiringWithinDays) filter.ExpiringBefore = nowPlus24hPeriods(*expiringWithinDays);
  if (!caller.isAdmin()) {
    if (!caller.CompanyID) return Error(std::string(kNoCompany), ErrorKind::Invalid);
    // A seller filter sent by someone who is not an administrator is overwritten with the caller's
    // own company.
    filter.SellerID = caller.CompanyID;
  }
  return listPage<domain::InventoryPage>(std::move(filter), page, pageSize,
                                        [&](const domain::InventoryFilter& f) { return store_->ListInventory(ctx, f); });
}

Result<domain::Product> CatalogueService::GetProduct(const Context& ctx, const Uuid& id) const {
  return store_->GetProduct(ctx, id);
}

Result<domain::Product> CatalogueService::UpdateProduct(const Context& ctx, const Caller& caller, const Uuid& id,
                                                       const Changes<domain::Product>& changes) const {
  auto product = store_->GetProduct(ctx, id);
  // Every read failure, database failures included, is reported with kind NoRows.
  if (!product) return rekind(product.error(), ErrorKind::NoRows);
  if (!caller.mayActFor(product->SellerID)) return Error(std::string(kOtherCompany), ErrorKind::Forbidden);
  // Moving is checked only when seller_id is among the changes and differs, so a member may resend
  // the same seller.
  if (changes.has("seller_id") && changes.values.SellerID != product->SellerID && !caller.isAdmin())
    return Error("only an administrator can move a product to another company", ErrorKind::Forbidden);
  // The changes are applied to the stored record and the whole record is written back; the
  // returned product is the one handed to the store.
  changes.applyTo(*product);
  if (Status st = store_->UpdateProduct(ctx, *product); !st.ok()) return st.error();
  return product;
}

// An unknown product is refused like a failed delete, in the store's words.
Status CatalogueService::DeleteProduct(const Context& ctx, const Caller& caller, const Uuid& id) const {
  auto product = store_->GetProduct(ctx, id);
  if (!product) {
    if (product.error().is(ErrorKind::NoRows)) return Error("product not found", ErrorKind::NoRows);
    return product.error();
  }
  if (!caller.mayActFor(product->SellerID)) return Error(std::string(kOtherCompany), ErrorKind::Forbidden);
  return store_->DeleteProduct(ctx, id);
}

Result<domain::InventoryItem> CatalogueService::AdjustInventory(const Context& ctx, const Caller& caller,
                                                                const Uuid& productId, std::int64_t delta,
                                                                const std::string& reason) const {
  // A zero delta is refused before any read; whether stock may drop below zero is left to the
  // store.
  if (delta == 0) return Error("delta must be non-zero", ErrorKind::Invalid);
  auto product = store_->GetProduct(ctx, productId);
  // Unlike UpdateProduct, read failures pass here with their own kind.
  if (!product) return product.error();
  if (!caller.mayActFor(product->SellerID)) return Error(std::string(kOtherCompany), ErrorKind::Forbidden);
  return store_->AdjustInventory(ctx, productId, delta, reason);
}

}  // namespace kestrova::usecase
