#pragma once
// The store of products and stock as the business service sees it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/filters.h"
#include "domain/records.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/uuid.h"
#include "usecase/list_result.h"

namespace kestrova::usecase {

// Single-row reads report "not found" as an Error of kind ErrorKind::NoRows.
// Database failures carry the server's message, e.g.
// "ERROR: duplicate key value violates unique constraint \"users_username_key\" (SQLSTATE 23505)".
class CatalogueStore {
 public:
  virtual ~CatalogueStore() = default;

  // catalogue and inventory
  virtual Status CreateProduct(const Context&, domain::Product&) = 0;
  virtual Result<ListResult<domain::Product>> ListProducts(const Context&, const domain::ProductFilter&) = 0;
  virtual Result<ListResult<domain::Product>> ListRecords(const Context&, const domain::RecordSearchFilter&) = 0;
  virtual Result<ListResult<domain::ProductWithDistance>> SearchProducts(const Context&,
                                                                         const domain::ProductSearchFilter&) = 0;
  virtual Result<domain::Product> GetProduct(const Context&, const Uuid&) = 0;
  virtual Status UpdateProduct(const Context&, domain::Product&) = 0;
  virtual Status DeleteProduct(const Context&, const Uuid&) = 0;
  virtual Result<domain::InventoryItem> AdjustInventory(const Context&, const Uuid& productId, std::int64_t delta,
                                                        const std::string& reason) = 0;
  virtual Result<ListResult<domain::InventoryItem>> ListInventory(const Context&, const domain::InventoryFilter&) = 0;
};

}  // namespace kestrova::usecase
