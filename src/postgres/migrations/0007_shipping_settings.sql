-- A seller's own delivery and pickup settings, one row per seller.

CREATE TABLE IF NOT EXISTS shipping_settings (
    vendor_id UUID PRIMARY KEY,
    active BOOLEAN DEFAULT true,
    max_radius_km DOUBLE PRECISION DEFAULT 0,
    price_per_km_cents BIGINT DEFAULT 0,
    min_fee_cents BIGINT DEFAULT 0,
    free_shipping_threshold_cents BIGINT,
    pickup_active BOOLEAN DEFAULT false,
    pickup_address TEXT,
    pickup_hours TEXT,
    latitude DOUBLE PRECISION,
    longitude DOUBLE PRECISION,
    created_at TIMESTAMP WITH TIME ZONE DEFAULT NOW(),
    updated_at TIMESTAMP WITH TIME ZONE DEFAULT NOW()
);

CREATE INDEX IF NOT EXISTS idx_shipping_settings_vendor_id ON shipping_settings (vendor_id);
