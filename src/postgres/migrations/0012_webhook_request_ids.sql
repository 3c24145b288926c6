-- Request ids of accepted Mercado Pago notifications, kept until the signed
-- timestamp of the notification can no longer be accepted, so that a
-- captured notification cannot be replayed on any instance of the api.
CREATE TABLE IF NOT EXISTS webhook_request_ids (
    request_id TEXT PRIMARY KEY,
    expires_at TIMESTAMPTZ NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_webhook_request_ids_expires_at ON webhook_request_ids (expires_at);
