-- Indexes for the buyer's catalogue reads, which otherwise scan and sort the
-- whole products table on every request.
--
-- The buyer search pages products in stock by expiry date: with this partial
-- index the page is read in index order and stops after one page; seller_id
-- is included so that the count of products in stock (joined to their
-- sellers) can be an index-only scan where the planner finds it cheaper.
CREATE INDEX IF NOT EXISTS idx_products_in_stock_expires_at
    ON products (expires_at) INCLUDE (seller_id)
    WHERE stock > 0;

-- The open product list pages newest first; the record search filters on
-- creation time.
CREATE INDEX IF NOT EXISTS idx_products_created_at ON products (created_at);

-- No index on updated_at: the record search counts every matching row in the
-- same statement (COUNT(*) OVER ()), so it reads them all anyway, and a scan
-- of such an index visits the heap in random order where a sequential scan
-- with a top-N sort is cheaper.
