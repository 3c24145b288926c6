-- Indexes for reading orders and their lines.
--
-- An order's lines are read by order (one order, or every order of a listed
-- page at once) in the order they were placed, which is the order of their
-- time-ordered ids; deleting an order deletes its lines by order too.
CREATE INDEX IF NOT EXISTS idx_order_items_order_id ON order_items (order_id, id);

-- Order lists page newest first, over all orders or over one company's
-- orders as buyer, as seller, or as either.
CREATE INDEX IF NOT EXISTS idx_orders_created_at ON orders (created_at);
CREATE INDEX IF NOT EXISTS idx_orders_buyer_id_created_at ON orders (buyer_id, created_at);
CREATE INDEX IF NOT EXISTS idx_orders_seller_id_created_at ON orders (seller_id, created_at);

-- Order announcements address the newest user of the buyer and the seller.
CREATE INDEX IF NOT EXISTS idx_users_company_id_created_at ON users (company_id, created_at);
