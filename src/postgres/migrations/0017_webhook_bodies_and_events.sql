-- A Mercado Pago request id is bound to a digest (SHA-256, hex) of the body
-- it was first accepted with: its signature does not cover the body, so a
-- released id is accepted again only with that same body. A released id
-- keeps its row (released = true) until it expires.
ALTER TABLE webhook_request_ids ADD COLUMN IF NOT EXISTS body_digest TEXT NOT NULL DEFAULT '';
ALTER TABLE webhook_request_ids ADD COLUMN IF NOT EXISTS released BOOLEAN NOT NULL DEFAULT false;

-- Stripe and Asaas event ids, so that an event is settled once however
-- often it is delivered. A row is claimed (settled = false) while its event
-- is being settled, deleted when the settlement fails, and kept 30 days from
-- recorded_at once settled; rows older than that are deleted as events go on.
CREATE TABLE IF NOT EXISTS webhook_events (
    provider TEXT NOT NULL,
    event_id TEXT NOT NULL,
    settled BOOLEAN NOT NULL DEFAULT false,
    recorded_at TIMESTAMPTZ NOT NULL,
    claimed_at TIMESTAMPTZ NOT NULL,
    PRIMARY KEY (provider, event_id)
);

CREATE INDEX IF NOT EXISTS idx_webhook_events_recorded_at ON webhook_events (recorded_at);
