-- How an order is paid; orders stored before this column are pix.

ALTER TABLE orders ADD COLUMN IF NOT EXISTS payment_method TEXT NOT NULL DEFAULT 'pix';

COMMENT ON COLUMN orders.payment_method IS 'Payment method: pix, credit_card, debit_card';
