-- The answers of keyed ordering requests (Idempotency-Key), per user and
-- key. A row is inserted by the request that claims its key, in the same
-- transaction as everything the request stores, and given its answer before
-- that transaction commits: a committed row always has its answer, and a
-- request stopped at any point leaves either its writes and its row, or
-- neither. Rows older than 24 hours count as absent and are deleted as new
-- keys are claimed.
CREATE TABLE IF NOT EXISTS idempotency_keys (
    user_id UUID NOT NULL,
    idem_key TEXT NOT NULL,
    target TEXT NOT NULL,
    body_sha256 TEXT NOT NULL,
    status INT,
    content_type TEXT,
    body BYTEA,
    created_at TIMESTAMPTZ NOT NULL,
    PRIMARY KEY (user_id, idem_key)
);

CREATE INDEX IF NOT EXISTS idx_idempotency_keys_created_at ON idempotency_keys (created_at);
