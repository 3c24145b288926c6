/*
 * Ties the catalogue store interface to one shared Database and to a field set fixed at
 * construction, which defaults to the current one. Every operation takes the caller's Context.
 * Lookups, lists, searches and inventory adjustments return Result values, while plain writes and
 * deletes return Status.
 */
#pragma once
// The PostgreSQL store of products, stock adjustments and the catalogue
// searches.
#include <memory>

#include "postgres/db.h"
#include "usecase/catalogue_store.h"

namespace kestrova::postgres {

class PgCatalogueStore final : public usecase::CatalogueStore {
 public:
  // `fields`: the field set of the schema the database has.
  explicit PgCatalogueStore(std::shared_ptr<Database> db, FieldSet fields = FieldSet::Current)
      : db_(std::move(db)), fields_(fields) {}

  // The product is taken by non-const reference, so the store may write back into it.
  Status CreateProduct(const Context&, domain::Product&) override;
  Result<usecase::ListResult<domain::Product>> ListProducts(const Context&, const domain::ProductFilter&) override;
  Result<usecase::ListResult<domain::Product>> ListRecords(const Context&,
                                                           const domain::RecordSearchFilter&) override;
  Result<usecase::ListResult<domain::ProductWithDistance>> SearchProducts(
      const Context&, const domain::ProductSearchFilter&) override;
  Result<domain::Product> GetProduct(const Context&, const Uuid&) override;
  Status UpdateProduct(const Context&, domain::Product&) override;
  Status DeleteProduct(const Context&, const Uuid&) override;
  Result<domain::InventoryItem> AdjustInventory(const Context&, const Uuid& productId, std::int64_t delta,
                                                const std::string& reason) override;
  Result<usecase::ListResult<domain::InventoryItem>> ListInventory(const Context&,
                                                                   const domain::InventoryFilter&) override;

 private:
  // Shared ownership keeps the Database alive for as long as this store exists.
  std::shared_ptr<Database> db_;
  FieldSet fields_;
};

}  // namespace kestrova::postgres
