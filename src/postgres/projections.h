#pragma once
// The named projections of the records onto their tables: every column list
// of the stores comes from one of these, and every omission is named here
// with its reason. A column added to a record's description joins each
// projection made with all() or allBut(); an only() projection lists its
// columns and takes a new one by its name.
//
// They are inline variables, so that each is built before the statements of
// any source file that includes this header (statements are built once at
// start-up from them).
#include "domain/records.h"
#include "postgres/columns.h"

namespace kestrova::postgres {

// ---- companies ----
inline const auto kCompany = Projection<domain::Tenant>::all();
// A change keeps the key and the creation time.
inline const auto kCompanyChange = Projection<domain::Tenant>::allBut({"id", "created_at"});
// The seller's place, joined to each product of a search.
inline const auto kCompanyPlace = Projection<domain::Tenant>::only({"city", "state", "latitude", "longitude"});

// ---- users: the password hash is a column although never part of JSON ----
inline const auto kUser = Projection<domain::User>::all();
// A change keeps the key and the creation time.
inline const auto kUserChange = Projection<domain::User>::allBut({"id", "created_at"});
// What a change compares with to decide whether the user's tokens end.
inline const auto kUserAccess = Projection<domain::User>::only({"company_id", "role"});

// ---- products ----
inline const auto kProduct = Projection<domain::Product>::all();
// The timestamps are the database's own (column defaults and trigger): left
// out of the insert and read back from it.
inline const auto kProductInsert = Projection<domain::Product>::allBut({"created_at", "updated_at"});
inline const auto kProductTimestamps = Projection<domain::Product>::only({"created_at", "updated_at"});
// The reading of one product, of the low-stock alerts and of the search
// leaves out the catalogue texts: they come back empty there.
inline const auto kProductWithoutCatalogueTexts =
    Projection<domain::Product>::allBut({"ean_code", "manufacturer", "category", "subcategory", "observations"});
// What a product change sets: the catalogue texts stay as they are, and the
// trigger sets updated_at (read back with kProductUpdatedAt).
inline const auto kProductChange = Projection<domain::Product>::only(
    {"seller_id", "name", "description", "batch", "expires_at", "price_cents", "stock"});
inline const auto kProductUpdatedAt = Projection<domain::Product>::only({"updated_at"});
// What a stock adjustment reads under its row lock, and what it sets.
inline const auto kProductStockLock = Projection<domain::Product>::only(
    {"id", "seller_id", "name", "batch", "expires_at", "price_cents", "stock", "updated_at"});
inline const auto kProductStock = Projection<domain::Product>::only({"stock", "updated_at"});
// The terms an order line is sold at, read as its stock is taken.
inline const auto kProductSaleTerms = Projection<domain::Product>::only({"seller_id", "batch", "expires_at", "price_cents"});

// ---- stock ----
// An inventory item is a product row: its product_id is the id, its
// quantity the stock.
inline const auto kInventoryItem = Projection<domain::InventoryItem>::all();
inline const auto kAdjustment = Projection<domain::InventoryAdjustment>::all();

// ---- orders, carts, shipments ----
// With the shipping address's columns; the lines are rows of their own.
inline const auto kOrder = Projection<domain::Order>::all();
inline const auto kOrderItem = Projection<domain::OrderItem>::all();
// The product's name is joined from products, not stored with the line.
inline const auto kCartItemStored = Projection<domain::CartItem>::allBut({"product_name"});
inline const auto kCartItem = Projection<domain::CartItem>::all();
inline const auto kShipment = Projection<domain::Shipment>::all();

// ---- shipping ----
inline const auto kShippingSettings = Projection<domain::ShippingSettings>::all();
// An upsert keeps the stored row's key and creation time.
inline const auto kShippingSettingsChange =
    Projection<domain::ShippingSettings>::allBut({"vendor_id", "created_at"});
inline const auto kShippingMethod = Projection<domain::ShippingMethod>::all();
// An upsert keeps the stored row's id, key (vendor and type) and creation time.
inline const auto kShippingMethodChange =
    Projection<domain::ShippingMethod>::allBut({"id", "vendor_id", "type", "created_at"});

// ---- reviews and dashboards ----
inline const auto kReview = Projection<domain::Review>::all();
// Computed by the top-products statement under these names.
inline const auto kTopProduct = Projection<domain::TopProduct>::all();

}  // namespace kestrova::postgres
