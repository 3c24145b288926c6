// The catalogue operations of the business service against a recording
// store: page arithmetic, page records, the record search's normalisation
// and the identifiers of new products.
#include <gtest/gtest.h>

#include <limits>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fields.h"
#include "usecase/catalogue.h"

namespace kestrova::usecase {
namespace {

// Remembers the filters it was given and answers with preset results.
const Uuid kSellerCompany = *Uuid::parse("0190a5e0-0000-7000-8000-0000000000c1");
// A second company, differing from kSellerCompany only in its last byte; it is the outsider's
// company and the seller named by the CreateFor and Move cases.
const Uuid kOtherCompany = *Uuid::parse("0190a5e0-0000-7000-8000-0000000000c2");
// Callers carry an id, a role name and an optional company. The admin has no company, yet the
// access cases let it create for another seller, move products and list all stock.
const Caller kAdmin{Uuid::v7(), "Admin", std::nullopt};
const Caller kSeller{Uuid::v7(), "Seller", kSellerCompany};
// A seller with no company: creating without a seller id and listing stock are both refused as
// Invalid for this caller.
const Caller kNoCompany{Uuid::v7(), "Seller", std::nullopt};

// Stands in for the store behind CatalogueService. Each list method saves the filter it received
// before checking failWith, so a test can read what the service sent even when the call fails.
// Each saved filter holds only the latest call.
class RecordingStore : public CatalogueStore {
 public:
  std::optional<domain::ProductFilter> productFilter;
  std::optional<domain::ProductSearchFilter> searchFilter;
  std::optional<domain::RecordSearchFilter> recordFilter;
  std::optional<domain::InventoryFilter> inventoryFilter;
  std::vector<Uuid> createdIds;

  ListResult<domain::Product> products;
  ListResult<domain::ProductWithDistance> hits;
  ListResult<domain::Product> records;
  ListResult<domain::InventoryItem> inventory;
  // When set, the four list calls and CreateProduct return this error. GetProduct, UpdateProduct,
  // DeleteProduct and AdjustInventory ignore it.
  std::optional<Error> failWith;

  // The id is recorded before failWith is checked, so createdIds counts attempts, failed ones
  // included.
  Status CreateProduct(const Context&, domain::Product& p) override {
    createdIds.push_back(p.ID);
    return failWith ? Status(*failWith) : Status();
  }
  Result<ListResult<domain::Product>> ListProducts(const Context&, const domain::ProductFilter& f) override {
    productFilter = f;
    if (failWith) return *failWith;
    return products;
  }
  Result<ListResult<domain::Product>> ListRecords(const Context&, const domain::RecordSearchFilter& f) override {
    recordFilter = f;
    if (failWith) return *failWith;
    return records;
  }
  Result<ListResult<domain::ProductWithDistance>> SearchProducts(const Context&,
                                                                 const domain::ProductSearchFilter& f) override {
    searchFilter = f;
    if (failWith) return *failWith;
    return hits;
  }
  Result<ListResult<domain::InventoryItem>> ListInventory(const Context&, const domain::InventoryFilter& f) override {
    inventoryFilter = f;
    if (failWith) return *failWith;
    return inventory;
  }

  // The one stored product, read by id; every change is counted.
  std::optional<domain::Product> stored;
  // Counts UpdateProduct, DeleteProduct and AdjustInventory calls only. CreateProduct is tracked
  // through createdIds instead, which the access test folds into this count itself.
  int writes = 0;
  // Only the stored product's id is found. Any other id gets a NoRows error, which the
  // DeleteUnknown case expects to surface as NoRows with the message "product not found".
  Result<domain::Product> GetProduct(const Context&, const Uuid& id) override {
    if (stored && stored->ID == id) return *stored;
    return Error("sql: no rows in result set", ErrorKind::NoRows);
  }
  // Keeps the written product, so the update cases can read the applied change back from stored.
  Status UpdateProduct(const Context&, domain::Product& p) override {
    ++writes;
    stored = p;
    return {};
  }
  Status DeleteProduct(const Context&, const Uuid&) override {
    ++writes;
    return {};
  }
  Result<domain::InventoryItem> AdjustInventory(const Context&, const Uuid&, std::int64_t,
                                                const std::string&) override {
    ++writes;
    return domain::InventoryItem{};
  }
};

// Each test gets a fresh store shared with the service, which is built with no fee rate. The
// context is default-constructed.
class CatalogueServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
  CatalogueService svc{store};
  Context ctx;
};

// One paging input (page, pageSize) with the limit and offset the store should receive and the
// page and size echoed back.
struct PageCase {
  int page;
  int pageSize;
  int wantLimit;
  int wantOffset;
  int wantPage;
  int wantPageSize;
};

// Runs the same page numbers through all four list operations. Page 3 with size 10 gives limit 10
// and offset (3 - 1) * 10 = 20. A page of 0 or -1 becomes 1, and a size of -5 or 0 becomes 20.
TEST_F(CatalogueServiceTest, PageNumbersBecomeLimitAndOffsetForEveryList) {
  const PageCase cases[] = {
      {0, -5, 20, 0, 1, 20},   // both defaulted
      {3, 10, 10, 20, 3, 10},  // offset (page - 1) * size
      {-1, 0, 20, 0, 1, 20},
      {2, 1000, 1000, 1000, 2, 1000},  // no upper bound on the size
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.page) + "/" + std::to_string(c.pageSize));
    domain::ProductFilter pf;
    pf.Limit = 7;  // whatever the caller put there is replaced
    pf.Offset = 9;
    pf.Search = "dipirona";
    auto lp = svc.ListProducts(ctx, pf, c.page, c.pageSize);
    ASSERT_TRUE(lp.ok());
    EXPECT_EQ(store->productFilter->Limit, c.wantLimit);
    EXPECT_EQ(store->productFilter->Offset, c.wantOffset);
    EXPECT_EQ(store->productFilter->Search, "dipirona");
    EXPECT_EQ(lp->Page, c.wantPage);
    EXPECT_EQ(lp->PageSize, c.wantPageSize);

    // A nullopt caller makes this an anonymous search.
    auto sp = svc.SearchProducts(ctx, std::nullopt, domain::ProductSearchFilter{}, c.page, c.pageSize);
    ASSERT_TRUE(sp.ok());
    EXPECT_EQ(store->searchFilter->Limit, c.wantLimit);
    EXPECT_EQ(store->searchFilter->Offset, c.wantOffset);
    EXPECT_EQ(sp->Page, c.wantPage);

    auto ip = svc.ListInventory(ctx, kAdmin, domain::InventoryFilter{}, c.page, c.pageSize);
    ASSERT_TRUE(ip.ok());
    EXPECT_EQ(store->inventoryFilter->Limit, c.wantLimit);
    EXPECT_EQ(store->inventoryFilter->Offset, c.wantOffset);
    EXPECT_EQ(ip->PageSize, c.wantPageSize);

    // Records take their paging inside the request rather than as arguments, and echo the page as
    // CurrentPage instead of Page.
    domain::SearchRequest req;
    req.Page = c.page;
    req.PageSize = c.pageSize;
    auto rp = svc.ListRecords(ctx, req);
    ASSERT_TRUE(rp.ok());
    EXPECT_EQ(store->recordFilter->Limit, c.wantLimit);
    EXPECT_EQ(store->recordFilter->Offset, c.wantOffset);
    EXPECT_EQ(rp->CurrentPage, c.wantPage);
  }
}

// TotalPages is the total divided by the size, rounded up: 41/20 gives 3 and 40/20 gives 2, while
// a total of 0 gives 0 pages. A size of 0 is first defaulted to 20, so 45 rows still give 3 pages.
TEST_F(CatalogueServiceTest, RecordPagesCountPagesRoundingUp) {
  const struct {
    std::int64_t total;
    int pageSize;
    int want;
  } cases[] = {{41, 20, 3}, {40, 20, 2}, {0, 20, 0}, {1, 20, 1}, {45, 0, 3}};
  for (const auto& c : cases) {
    store->records.total = c.total;
    // A single placeholder row keeps the list present. TotalCount must still equal the store's
    // total, not the row count.
    store->records.items = std::vector<domain::Product>(1);
    domain::SearchRequest req;
    req.PageSize = c.pageSize;
    auto res = svc.ListRecords(ctx, req);
    ASSERT_TRUE(res.ok());
    EXPECT_EQ(res->TotalPages, c.want) << c.total << "/" << c.pageSize;
    EXPECT_EQ(res->TotalCount, c.total);
  }
}

// The sort field is trimmed but keeps its case ("CREATED_AT" stays), falling back to updated_at
// when blank. The order is trimmed and lowercased (" ASC " becomes asc), falling back to desc when
// blank or whitespace. The query is trimmed, tabs included.
TEST_F(CatalogueServiceTest, RecordSearchNormalisesSortAndQuery) {
  const struct {
    const char* sortBy;
    const char* sortOrder;
    const char* query;
    const char* wantSortBy;
    const char* wantSortOrder;
    const char* wantQuery;
  } cases[] = {
      {"", "", "", "updated_at", "desc", ""},
      {"   ", " ASC ", "  dipirona\t", "updated_at", "asc", "dipirona"},
      {" created_at ", "Desc", "", "created_at", "desc", ""},
      // Unknown names pass unchanged; the store's whitelist decides.
      {"price", "ascending", "", "price", "ascending", ""},
      {"CREATED_AT", "\n", "", "CREATED_AT", "desc", ""},
  };
  for (const auto& c : cases) {
    domain::SearchRequest req;
    req.SortBy = c.sortBy;
    req.SortOrder = c.sortOrder;
    req.Query = c.query;
    ASSERT_TRUE(svc.ListRecords(ctx, req).ok());
    EXPECT_EQ(store->recordFilter->SortBy, c.wantSortBy) << "[" << c.sortBy << "]";
    EXPECT_EQ(store->recordFilter->SortOrder, c.wantSortOrder) << "[" << c.sortOrder << "]";
    EXPECT_EQ(store->recordFilter->Query, c.wantQuery) << "[" << c.query << "]";
  }
}

// The bound is given with a -03:00 offset and must arrive as the same instant. The absent upper
// bound stays absent.
TEST_F(CatalogueServiceTest, RecordSearchPassesTimeBoundsUnchanged) {
  domain::SearchRequest req;
  req.CreatedAfter = *Timestamp::parseRFC3339("2025-01-01T00:00:00-03:00");
  ASSERT_TRUE(svc.ListRecords(ctx, req).ok());
  ASSERT_TRUE(store->recordFilter->CreatedAfter.has_value());
  EXPECT_EQ(*store->recordFilter->CreatedAfter, *req.CreatedAfter);
  EXPECT_FALSE(store->recordFilter->CreatedBefore.has_value());
}

TEST_F(CatalogueServiceTest, EmptyResultsKeepTheirListForm) {
  // Nothing found: records and search give [], plain lists and stock keep
  // the store's absent list (written as null).
  store->records.items = std::nullopt;
  store->hits.items = std::nullopt;
  store->products.items = std::nullopt;
  store->inventory.items = std::nullopt;

  // Records report zero pages for zero rows, together with the empty list.
  auto rec = svc.ListRecords(ctx, domain::SearchRequest{});
  ASSERT_TRUE(rec.ok());
  ASSERT_TRUE(rec->Items.has_value());
  EXPECT_TRUE(rec->Items->empty());
  EXPECT_EQ(rec->TotalCount, 0);
  EXPECT_EQ(rec->TotalPages, 0);

  auto hits = svc.SearchProducts(ctx, std::nullopt, domain::ProductSearchFilter{}, 1, 20);
  ASSERT_TRUE(hits.ok());
  ASSERT_TRUE(hits->Items.has_value());
  EXPECT_TRUE(hits->Items->empty());

  // Unlike records and search, plain product lists keep the store's absent list as absent.
  auto list = svc.ListProducts(ctx, domain::ProductFilter{}, 1, 20);
  ASSERT_TRUE(list.ok());
  EXPECT_FALSE(list->Items.has_value());

  auto inv = svc.ListInventory(ctx, kAdmin, domain::InventoryFilter{}, 1, 20);
  ASSERT_TRUE(inv.ok());
  EXPECT_FALSE(inv->Items.has_value());
}

// Asking for page 2 of size 2 returns the store's rows and its total of 57 as they are. The
// service does not recount them.
TEST_F(CatalogueServiceTest, PagesCarryTheStoreRowsAndTotal) {
  domain::Product a;
  a.Name = "a";
  domain::Product b;
  b.Name = "b";
  store->products.items = std::vector<domain::Product>{a, b};
  store->products.total = 57;
  auto page = svc.ListProducts(ctx, domain::ProductFilter{}, 2, 2);
  ASSERT_TRUE(page.ok());
  ASSERT_TRUE(page->Items.has_value());
  ASSERT_EQ(page->Items->size(), 2u);
  EXPECT_EQ((*page->Items)[1].Name, "b");
  EXPECT_EQ(page->Total, 57);
}

// The store's error reaches the caller with its message intact, including RegisterProduct's error
// from CreateProduct.
TEST_F(CatalogueServiceTest, StoreErrorsPassUnchanged) {
  store->failWith = Error("connection refused");
  auto list = svc.ListProducts(ctx, domain::ProductFilter{}, 1, 20);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().message, "connection refused");
  auto rec = svc.ListRecords(ctx, domain::SearchRequest{});
  ASSERT_FALSE(rec.ok());
  EXPECT_EQ(rec.error().message, "connection refused");
  domain::Product p;
  Status st = svc.RegisterProduct(ctx, kSeller, p);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "connection refused");
}

// RegisterProduct overwrites any id it is given with a fresh version-7 id; the version is the high
// four bits of byte 6. A second registration gets a different id.
TEST_F(CatalogueServiceTest, RegisterProductReplacesAnyGivenId) {
  domain::Product p;
  const Uuid given = *Uuid::parse("11111111-1111-4111-8111-111111111111");
  p.ID = given;
  ASSERT_TRUE(svc.RegisterProduct(ctx, kSeller, p).ok());
  ASSERT_EQ(store->createdIds.size(), 1u);
  EXPECT_NE(p.ID, given);
  EXPECT_EQ(store->createdIds[0], p.ID);  // stored under the id left in the record
  EXPECT_EQ((p.ID.bytes[6] >> 4), 7);     // version 7

  domain::Product q;
  ASSERT_TRUE(svc.RegisterProduct(ctx, kSeller, q).ok());
  EXPECT_NE(q.ID, p.ID);
}

// Who may change what: each case runs one operation on the stored product
// (seller kSellerCompany) and expects its refusal, or success.
TEST_F(CatalogueServiceTest, AccessRulesDecideWhoChangesProductsAndStock) {
  // The product every access case starts from; it belongs to kSellerCompany and is restored before
  // each case.
  domain::Product stored;
  stored.ID = Uuid::v7();
  stored.SellerID = kSellerCompany;
  // A seller of kOtherCompany, so it never owns the stored product.
  const Caller outsider{Uuid::v7(), "Seller", kOtherCompany};
  // Create leaves the seller unset and CreateFor names kOtherCompany. Move adds a seller change to
  // the name change, DeleteUnknown uses a fresh id that the store cannot find, and AdjustZero
  // passes a delta of 0.
  enum class Op { Create, CreateFor, Update, Move, Delete, DeleteUnknown, Adjust, AdjustZero, Inventory };
  const struct {
    const char* name;
    Op op;
    Caller caller;
    std::optional<ErrorKind> kind;  // nullopt: allowed
    const char* message;
  } cases[] = {
      {"member creates for its company", Op::Create, kSeller, std::nullopt, ""},
      {"caller without company names no seller", Op::Create, kNoCompany, ErrorKind::Invalid,
       "seller_id is required: the caller belongs to no company"},
      {"member names another seller", Op::CreateFor, kSeller, ErrorKind::Forbidden,
       "cannot create products for another company"},
      {"admin names another seller", Op::CreateFor, kAdmin, std::nullopt, ""},
      {"member updates", Op::Update, kSeller, std::nullopt, ""},
      {"outsider updates", Op::Update, outsider, ErrorKind::Forbidden, "product belongs to another company"},
      {"member moves", Op::Move, kSeller, ErrorKind::Forbidden,
       "only an administrator can move a product to another company"},
      {"admin moves", Op::Move, kAdmin, std::nullopt, ""},
      {"outsider deletes", Op::Delete, outsider, ErrorKind::Forbidden, "product belongs to another company"},
      {"unknown product on delete", Op::DeleteUnknown, kAdmin, ErrorKind::NoRows, "product not found"},
      {"member adjusts", Op::Adjust, kSeller, std::nullopt, ""},
      {"outsider adjusts", Op::Adjust, outsider, ErrorKind::Forbidden, "product belongs to another company"},
      {"zero delta", Op::AdjustZero, kAdmin, ErrorKind::Invalid, "delta must be non-zero"},
      {"stock without company", Op::Inventory, kNoCompany, ErrorKind::Invalid, "the caller belongs to no company"},
  };
  // Restoring the product and zeroing both counters keeps one case's writes from leaking into the
  // next.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    store->stored = stored;
    store->writes = 0;
    store->createdIds.clear();
    Status st;
    switch (tc.op) {
      case Op::Create:
      case Op::CreateFor: {
        domain::Product p;
        if (tc.op == Op::CreateFor) p.SellerID = kOtherCompany;
        st = svc.RegisterProduct(ctx, tc.caller, p);
        if (st.ok()) {
          // An unset seller is filled from the caller's company, while a named seller is kept when
          // the caller may name it.
          EXPECT_EQ(p.SellerID, tc.op == Op::Create ? kSellerCompany : kOtherCompany);
        }
        // CreateProduct does not bump writes, so each created id is added here. This lets every
        // allowed case expect exactly one write.
        store->writes += static_cast<int>(store->createdIds.size());
        break;
      }
      case Op::Update:
      case Op::Move: {
        // set takes the field's name and a member pointer. Move also changes seller_id, which only
        // the admin case may do.
        Changes<domain::Product> ch;
        ch.set("name", &domain::Product::Name, std::string("Dipirona"));
        if (tc.op == Op::Move) ch.set("seller_id", &domain::Product::SellerID, kOtherCompany);
        st = svc.UpdateProduct(ctx, tc.caller, stored.ID, ch).status();
        if (st.ok()) {
          EXPECT_EQ(store->stored->Name, "Dipirona");
        }
        break;
      }
      case Op::Delete: st = svc.DeleteProduct(ctx, tc.caller, stored.ID); break;
      case Op::DeleteUnknown: st = svc.DeleteProduct(ctx, tc.caller, Uuid::v7()); break;
      case Op::Adjust: st = svc.AdjustInventory(ctx, tc.caller, stored.ID, 3, "in").status(); break;
      case Op::AdjustZero: st = svc.AdjustInventory(ctx, tc.caller, stored.ID, 0, "in").status(); break;
      // Listing stock writes nothing, so it appears only as a refused case. Allowed cases must
      // make exactly one write.
      case Op::Inventory: st = svc.ListInventory(ctx, tc.caller, {}, 1, 20).status(); break;
    }
    // A nullopt kind means the operation is allowed and must write once. A refusal must match both
    // its kind and its exact message and leave writes at 0, so every check has to happen before
    // the store is written.
    if (!tc.kind) {
      EXPECT_TRUE(st.ok()) << st.error().message;
      EXPECT_EQ(store->writes, 1);
      continue;
    }
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.error().is(*tc.kind));
    EXPECT_EQ(st.error().message, tc.message);
    EXPECT_EQ(store->writes, 0);
  }
}

// A seller's stock is narrowed to its own company, and its search excludes its own company's
// products. The admin and anonymous callers get neither filter.
TEST_F(CatalogueServiceTest, ListsAreNarrowedToTheCallersCompany) {
  ASSERT_TRUE(svc.ListInventory(ctx, kSeller, {}, 1, 20).ok());
  EXPECT_EQ(store->inventoryFilter->SellerID, kSellerCompany);
  ASSERT_TRUE(svc.ListInventory(ctx, kAdmin, {}, 1, 20).ok());
  EXPECT_FALSE(store->inventoryFilter->SellerID.has_value());

  ASSERT_TRUE(svc.SearchProducts(ctx, kSeller, {}, 1, 20).ok());
  EXPECT_EQ(store->searchFilter->ExcludeSellerID, kSellerCompany);
  ASSERT_TRUE(svc.SearchProducts(ctx, std::nullopt, {}, 1, 20).ok());
  EXPECT_FALSE(store->searchFilter->ExcludeSellerID.has_value());
}

// The buyer search answers every price with the buyer fee, truncated toward
// zero and kept within range; without a fee the stored price stands.
TEST_F(CatalogueServiceTest, SearchPricesCarryTheBuyerFee) {
  // Fee rate, stored price in cents, and the price the search should show.
  const struct {
    double rate;
    std::int64_t stored, shown;
  } cases[] = {
      {0.05, 1000, 1050},
      {0.05, 999, 1048},  // 1048.95 truncated
      {0.0, 999, 999},
      {-0.5, 999, 999},  // no fee below zero
      {0.5, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    // A new store and service per case, since the fee rate is a constructor argument. Example: 999
    // × 1.05 = 1048.95 is shown as 1048. A rate of -0.5 leaves the price alone, and raising the
    // largest int64 by half stays at that maximum.
    auto fees = std::make_shared<RecordingStore>();
    domain::ProductWithDistance hit;
    hit.Product.PriceCents = c.stored;
    fees->hits.items = std::vector<domain::ProductWithDistance>{hit};
    CatalogueService priced{fees, c.rate};
    auto page = priced.SearchProducts(ctx, std::nullopt, {}, 1, 20);
    ASSERT_TRUE(page.ok());
    ASSERT_EQ(page->Items->size(), 1u);
    EXPECT_EQ(page->Items->front().Product.PriceCents, c.shown) << c.rate << " " << c.stored;
  }
}

// The search's window counts calendar days from now (only when positive);
// the stock's counts periods of 24 hours (zero included).
TEST_F(CatalogueServiceTest, DayWindowsStartNow) {
  const Timestamp before = Timestamp::nowLocal();
  ASSERT_TRUE(svc.SearchProducts(ctx, std::nullopt, {}, 1, 20, 3).ok());
  ASSERT_TRUE(store->searchFilter->ExpiresBefore.has_value());
  const std::int64_t searchAhead = store->searchFilter->ExpiresBefore->unixSeconds - before.unixSeconds;
  EXPECT_GE(searchAhead, 3 * 86400 - 3600);  // a zone's daylight change may shorten a calendar day
  EXPECT_LE(searchAhead, 3 * 86400 + 3600 + 60);

  for (std::int64_t ignored : {0, -2}) {
    ASSERT_TRUE(svc.SearchProducts(ctx, std::nullopt, {}, 1, 20, ignored).ok());
    EXPECT_FALSE(store->searchFilter->ExpiresBefore.has_value()) << ignored;
  }

  // Stock windows are exact: 2 days is at least 172800 seconds ahead, with 60 seconds of slack.
  // Zero still sets a bound at about now, while omitting the argument sets none.
  ASSERT_TRUE(svc.ListInventory(ctx, kAdmin, {}, 1, 20, 2).ok());
  ASSERT_TRUE(store->inventoryFilter->ExpiringBefore.has_value());
  const std::int64_t stockAhead = store->inventoryFilter->ExpiringBefore->unixSeconds - before.unixSeconds;
  EXPECT_GE(stockAhead, 2 * 86400);
  EXPECT_LE(stockAhead, 2 * 86400 + 60);

  ASSERT_TRUE(svc.ListInventory(ctx, kAdmin, {}, 1, 20, 0).ok());
  ASSERT_TRUE(store->inventoryFilter->ExpiringBefore.has_value());
  ASSERT_TRUE(svc.ListInventory(ctx, kAdmin, {}, 1, 20).ok());
  EXPECT_FALSE(store->inventoryFilter->ExpiringBefore.has_value());

  // Beyond about 5 000 years the window stops growing.
  ASSERT_TRUE(svc.ListInventory(ctx, kAdmin, {}, 1, 20, std::numeric_limits<std::int64_t>::max()).ok());
  // The cap checked is 2 000 000 days of 86400 seconds each, plus 60 seconds of slack.
  EXPECT_LE(store->inventoryFilter->ExpiringBefore->unixSeconds - before.unixSeconds, 2'000'000LL * 86400 + 60);
}

}  // namespace
}  // namespace kestrova::usecase
