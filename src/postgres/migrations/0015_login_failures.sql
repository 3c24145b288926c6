-- Failed logins per account identifier and client address, shared by every
-- instance of the api: enough of them within the window refuse further
-- logins of that pair until the window has passed. account_key is the
-- SHA-256 (hex) of the identifier in lower case, so that nothing typed into
-- the identifier field is kept as typed. Rows older than the window are
-- deleted as logins go on.
CREATE TABLE IF NOT EXISTS login_failures (
    id BIGSERIAL PRIMARY KEY,
    account_key TEXT NOT NULL,
    client_addr TEXT NOT NULL,
    failed_at TIMESTAMPTZ NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_login_failures_pair ON login_failures (account_key, client_addr, failed_at);
CREATE INDEX IF NOT EXISTS idx_login_failures_failed_at ON login_failures (failed_at);
