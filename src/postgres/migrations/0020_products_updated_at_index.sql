-- The open record search pages products by update time (its default sort)
-- and counts every matching product in a subquery of the same statement.
-- With this index the page is read newest (or oldest) first and stops after
-- one page instead of sorting every product; the count of all matching rows
-- still reads them all. Its sort on creation time uses idx_products_created_at.
CREATE INDEX IF NOT EXISTS idx_products_updated_at ON products (updated_at);
