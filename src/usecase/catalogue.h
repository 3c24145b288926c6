#pragma once
// The catalogue rules: products, the buyer search, the record search and
// the sellers' stock.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "domain/records.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/fields.h"
#include "platform/time.h"
#include "usecase/caller.h"
#include "usecase/catalogue_store.h"

namespace kestrova::usecase {

// Products belong to their seller company: its members and administrators
// change them and their stock; only an administrator names another seller
// or moves a product. Refusals carry a kind (Forbidden, Invalid, NoRows for
// a product that could not be read); store failures pass unchanged.
class CatalogueService {
 public:
  // buyerFeeRate: the platform's fee on buyer searches (0.05 is 5 %), added
  // to every price a search answers; 0 or less adds nothing.
  explicit CatalogueService(std::shared_ptr<CatalogueStore> store, double buyerFeeRate = 0);

  // A product without a seller is the caller's company's.
  Status RegisterProduct(const Context&, const Caller&, domain::Product&) const;
  Result<domain::ProductPage> ListProducts(const Context&, domain::ProductFilter, std::int64_t page, std::int64_t pageSize) const;
  // A logged-in buyer never sees its own company's products; each price
  // answered carries the buyer fee. expiresWithinDays (when positive) keeps
  // the products that expire within that many calendar days from now.
  Result<domain::ProductSearchPage> SearchProducts(const Context&, const std::optional<Caller>&,
                                                   domain::ProductSearchFilter, std::int64_t page, std::int64_t pageSize,
                                                   std::optional<std::int64_t> expiresWithinDays = std::nullopt) const;
  Result<domain::PaginationResponse> ListRecords(const Context&, const domain::SearchRequest&) const;
  // An administrator sees every seller's stock, anyone else its company's.
  // expiringWithinDays (not negative) keeps the items that expire within that
  // many periods of 24 hours from now.
  Result<domain::InventoryPage> ListInventory(const Context&, const Caller&, domain::InventoryFilter, std::int64_t page,
                                              std::int64_t pageSize,
                                              std::optional<std::int64_t> expiringWithinDays = std::nullopt) const;
  Result<domain::Product> GetProduct(const Context&, const Uuid&) const;
  Result<domain::Product> UpdateProduct(const Context&, const Caller&, const Uuid& id,
                                        const Changes<domain::Product>&) const;
  Status DeleteProduct(const Context&, const Caller&, const Uuid&) const;
  Result<domain::InventoryItem> AdjustInventory(const Context&, const Caller&, const Uuid& productId,
                                                std::int64_t delta, const std::string& reason) const;

 private:
  std::shared_ptr<CatalogueStore> store_;
  double buyerFeeRate_;
};

// The price a buyer is shown: price × (1 + rate) in double precision,
// truncated toward zero and kept within the int64 range.
std::int64_t withBuyerFee(std::int64_t priceCents, double rate);

// The current local time plus `days` calendar days, or plus `days` periods
// of 24 hours; day counts beyond about 5 000 years count as that many, so
// the instant stays within what the database accepts.
Timestamp nowPlusCalendarDays(std::int64_t days);
Timestamp nowPlus24hPeriods(std::int64_t days);

}  // namespace kestrova::usecase
