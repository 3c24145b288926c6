-- The instant from which each user's earlier access tokens are refused: the
-- latest deletion of the user or change of its role or company, written in
-- the transaction of that change (no foreign key: a deleted user keeps its
-- row). Every instance of the api keeps a copy in memory, told of new rows
-- by NOTIFY on the channel token_revocations. Rows older than the access
-- token lifetime no longer refuse anything and are deleted.
CREATE TABLE IF NOT EXISTS token_revocations (
    user_id UUID PRIMARY KEY,
    changed_at TIMESTAMPTZ NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_token_revocations_changed_at ON token_revocations (changed_at);
