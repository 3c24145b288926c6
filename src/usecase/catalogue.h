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
#include "usecase/caller.h"
#include "usecase/catalogue_store.h"

namespace kestrova::usecase {

// Products belong to their seller company: its members and administrators
// change them and their stock; only an administrator names another seller
// or moves a product. Refusals carry a kind (Forbidden, Invalid, NoRows for
// a product that could not be read); store failures pass unchanged.
class CatalogueService {
 public:
  explicit CatalogueService(std::shared_ptr<CatalogueStore> store);

  // A product without a seller is the caller's company's.
  Status RegisterProduct(const Context&, const Caller&, domain::Product&) const;
  Result<domain::ProductPage> ListProducts(const Context&, domain::ProductFilter, std::int64_t page, std::int64_t pageSize) const;
  // A logged-in buyer never sees its own company's products.
  Result<domain::ProductSearchPage> SearchProducts(const Context&, const std::optional<Caller>&,
                                                   domain::ProductSearchFilter, std::int64_t page, std::int64_t pageSize) const;
  Result<domain::PaginationResponse> ListRecords(const Context&, const domain::SearchRequest&) const;
  // An administrator sees every seller's stock, anyone else its company's.
  Result<domain::InventoryPage> ListInventory(const Context&, const Caller&, domain::InventoryFilter, std::int64_t page,
                                              std::int64_t pageSize) const;
  Result<domain::Product> GetProduct(const Context&, const Uuid&) const;
  Result<domain::Product> UpdateProduct(const Context&, const Caller&, const Uuid& id,
                                        const Changes<domain::Product>&) const;
  Status DeleteProduct(const Context&, const Caller&, const Uuid&) const;
  Result<domain::InventoryItem> AdjustInventory(const Context&, const Caller&, const Uuid& productId,
                                                std::int64_t delta, const std::string& reason) const;

 private:
  std::shared_ptr<CatalogueStore> store_;
};

}  // namespace kestrova::usecase
