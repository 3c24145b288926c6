-- +goose Up
-- Contact phone and opening hours of a company.
ALTER TABLE companies ADD COLUMN IF NOT EXISTS phone TEXT NOT NULL DEFAULT '';
ALTER TABLE companies ADD COLUMN IF NOT EXISTS operating_hours TEXT NOT NULL DEFAULT '';
ALTER TABLE companies ADD COLUMN IF NOT EXISTS is_24_hours BOOLEAN NOT NULL DEFAULT false;

-- +goose Down
ALTER TABLE companies DROP COLUMN IF EXISTS is_24_hours;
ALTER TABLE companies DROP COLUMN IF EXISTS operating_hours;
ALTER TABLE companies DROP COLUMN IF EXISTS phone;
