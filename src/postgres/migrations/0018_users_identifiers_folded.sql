-- A user name may not be another account's e-mail, nor the reverse, letter
-- case aside; these indexes answer that check without reading every user.
CREATE INDEX IF NOT EXISTS idx_users_email_lower ON users (lower(email));
CREATE INDEX IF NOT EXISTS idx_users_username_lower ON users (lower(username));
