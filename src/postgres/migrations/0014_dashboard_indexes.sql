-- Indexes for the seller dashboard and the company rating, which otherwise
-- read every order, low-stock product and review of the platform.
--
-- A seller's sales: the orders of one seller in the sales statuses, with
-- their totals (the sum needs no table access) and ids, by which the top
-- products find the orders' lines (through the index on order_items.order_id).
CREATE INDEX IF NOT EXISTS idx_orders_seller_id_status ON orders (seller_id, status) INCLUDE (id, total_cents);

-- A seller's low-stock products, already in the order of the alerts.
CREATE INDEX IF NOT EXISTS idx_products_seller_id_low_stock
    ON products (seller_id, stock, updated_at DESC)
    WHERE stock <= 10;

-- A company's average rating without table access.
CREATE INDEX IF NOT EXISTS idx_reviews_seller_id_rating ON reviews (seller_id) INCLUDE (rating);
