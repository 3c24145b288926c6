#pragma once
// The catalogue rules: products, the buyer search, the record search and
// the sellers' stock.
#include <cstdint>
#include <memory>
#include <string>

#include "domain/records.h"
#include "platform/context.h"
#include "platform/error.h"
#include "usecase/catalogue_store.h"

namespace kestrova::usecase {

class CatalogueService {
 public:
  explicit CatalogueService(std::shared_ptr<CatalogueStore> store);

  Status RegisterProduct(const Context&, domain::Product&) const;
  Result<domain::ProductPage> ListProducts(const Context&, domain::ProductFilter, int page, int pageSize) const;
  Result<domain::ProductSearchPage> SearchProducts(const Context&, domain::ProductSearchFilter, int page,
                                                   int pageSize) const;
  Result<domain::PaginationResponse> ListRecords(const Context&, const domain::SearchRequest&) const;
  Result<domain::InventoryPage> ListInventory(const Context&, domain::InventoryFilter, int page, int pageSize) const;
  Result<domain::Product> GetProduct(const Context&, const Uuid&) const;
  Status UpdateProduct(const Context&, domain::Product&) const;
  Status DeleteProduct(const Context&, const Uuid&) const;
  Result<domain::InventoryItem> AdjustInventory(const Context&, const Uuid& productId, std::int64_t delta,
                                                const std::string& reason) const;

 private:
  std::shared_ptr<CatalogueStore> store_;
};

}  // namespace kestrova::usecase
