// Companies and their users.
#include "postgres/common.h"
#include "postgres/account.h"

#include <algorithm>
#include <cstdint>

#include "postgres/pipeline.h"

namespace kestrova::postgres {

namespace {

// The statements below name no column of a later migration: one text
// serves both field sets.
const std::string kDeleteCompany = "DELETE FROM companies WHERE id = $1";

// The checks of DeleteCompany, in the order they run.
struct DependentCheck {
  const char* sql;
  const char* refusal;
};
const DependentCheck kCompanyDependents[] = {
    {"SELECT COUNT(*) FROM users WHERE company_id = $1", "company has related users"},
    {"SELECT COUNT(*) FROM products WHERE seller_id = $1", "company has related products"},
    {"SELECT COUNT(*) FROM orders WHERE buyer_id = $1 OR seller_id = $1", "company has related orders"},
    {"SELECT COUNT(*) FROM reviews WHERE buyer_id = $1 OR seller_id = $1", "company has related reviews"},
    {"SELECT COUNT(*) FROM cart_items WHERE buyer_id = $1", "company has related cart items"},
};

const std::string kDeleteUser = "DELETE FROM users WHERE id = $1";

// Logins try the identifier as a user name first, then as an e-mail: a user
// name equal to another account's e-mail (or an e-mail equal to another
// account's user name) would make that account's login find the wrong user.
// Such pairs are refused, letter case aside. Writes of the names involved
// take transaction locks on their lower-case forms (in one order, so two
// writers never wait for each other crosswise), so two concurrent writes
// cannot both pass the check.
const std::string kLockIdentifiers =
    "SELECT pg_advisory_xact_lock(k) FROM (SELECT DISTINCT hashtextextended(lower(v), 8214) AS k "
    "FROM (VALUES ($1::text), ($2::text)) AS t(v) ORDER BY k) AS s";
// $1 the user's id, $2 its user name, $3 its e-mail; true when the user name
// is the other account's e-mail, false when the e-mail is its user name.
const std::string kCrossedIdentifier =
    "SELECT lower(email) = lower($2) FROM users WHERE id <> $1 AND (lower(email) = lower($2) OR lower(username) = lower($3)) "
    "ORDER BY 1 DESC LIMIT 1";

// Locks the user's identifiers and refuses a crossing with another account.
Status checkIdentifiers(Transaction& tx, const domain::User& u) {
  if (auto locked = tx.exec(kLockIdentifiers, {param(u.Username), param(u.Email)}); !locked) return locked.error();
  auto crossed = tx.exec(kCrossedIdentifier, {param(u.ID), param(u.Username), param(u.Email)});
  if (!crossed) return crossed.error();
  if (crossed->empty()) return {};
  if ((*crossed)[0][0].as<bool>())
    return Error("username is another account's e-mail", ErrorKind::Conflict);
  return Error("e-mail is another account's username", ErrorKind::Conflict);
}
// The row lock orders concurrent changes of one user: each compares with
// the values the previous one committed.
const std::string kLockUser = "SELECT " + kUserAccess.list(FieldSet::Current) + " FROM users WHERE id = $1 FOR UPDATE";
const std::string kRecordRevocation =
    "INSERT INTO token_revocations (user_id, changed_at) VALUES ($1, $2) "
    "ON CONFLICT (user_id) DO UPDATE SET changed_at = GREATEST(token_revocations.changed_at, EXCLUDED.changed_at)";
// Delivered to the listeners when the transaction commits, not before.
const std::string kAnnounceRevocation = "SELECT pg_notify('token_revocations', $1)";
const std::string kLockCompany = "SELECT id FROM companies WHERE id = $1 FOR UPDATE";
const std::string kCountCompanyUsers = "SELECT COUNT(*) FROM users WHERE company_id = $1";

}  // namespace

Status PgAccountStore::CreateCompany(const Context& ctx, domain::Tenant& t) {
  const Timestamp now = Timestamp::nowUTC();
  t.CreatedAt = now;
  t.UpdatedAt = now;
  return db_->exec(ctx, kInsertCompany.get(fields_), columnParams(t, kCompany, fields_)).status();
}

Result<usecase::ListResult<domain::Tenant>> PgAccountStore::ListCompanies(const Context& ctx,
                                                                      const domain::CompanyFilter& f) {
  return countThenPage<domain::Tenant>(*db_, ctx, buildListCompanies(f, fields_), kCompany, fields_);
}

Result<domain::Tenant> PgAccountStore::GetCompany(const Context& ctx, const Uuid& id) {
  return scanOne<domain::Tenant>(db_->exec(ctx, kSelectCompany.get(fields_), {param(id)}), kCompany, fields_);
}

Status PgAccountStore::UpdateCompany(const Context& ctx, domain::Tenant& t) {
  t.UpdatedAt = Timestamp::nowUTC();
  return changedSome(db_->exec(ctx, kUpdateCompany.get(fields_), updateParams(t, kCompanyChange, fields_)),
                     Error("company not found"));
}

Status PgAccountStore::DeleteCompany(const Context& ctx, const Uuid& id) {
  for (const auto& check : kCompanyDependents) {
    auto n = scalarInt(db_->exec(ctx, check.sql, {param(id)}));
    if (!n) return n.error();
    if (n.value() > 0) return Error(check.refusal);
  }
  return changedSome(db_->exec(ctx, kDeleteCompany, {param(id)}), Error("company not found"));
}

Status PgAccountStore::CreateUser(const Context& ctx, domain::User& u) {
  const Timestamp now = Timestamp::nowUTC();
  u.CreatedAt = now;
  u.UpdatedAt = now;
  if (fields_ == FieldSet::Earlier) return db_->exec(ctx, kInsertUser.get(fields_), columnParams(u, kUser, fields_)).status();
  auto tx = db_->begin(ctx);
  if (!tx) return tx.error();
  if (Status st = checkIdentifiers(*tx, u); !st.ok()) return st;
  if (auto r = tx->exec(kInsertUser.get(fields_), columnParams(u, kUser, fields_)); !r) return r.error();
  return tx->commit();
}

Status PgAccountStore::CreateFirstUser(const Context& ctx, domain::User& u) {
  auto tx = db_->begin(ctx);
  if (!tx) return tx.error();
  // The company's row lock serialises concurrent first registrations.
  auto locked = tx->exec(kLockCompany, {param(u.CompanyID)});
  if (!locked) return locked.error();
  if (locked->empty()) return noRowsError();
  auto n = scalarInt(tx->exec(kCountCompanyUsers, {param(u.CompanyID)}));
  if (!n) return n.error();
  if (n.value() > 0) return Error("company already has users", ErrorKind::Forbidden);
  if (fields_ == FieldSet::Current) {
    if (Status st = checkIdentifiers(*tx, u); !st.ok()) return st;
  }
  const Timestamp now = Timestamp::nowUTC();
  u.CreatedAt = now;
  u.UpdatedAt = now;
  if (auto r = tx->exec(kInsertUser.get(fields_), columnParams(u, kUser, fields_)); !r) return r.error();
  return tx->commit();
}

Result<usecase::ListResult<domain::User>> PgAccountStore::ListUsers(const Context& ctx, const domain::UserFilter& f) {
  return countThenPage<domain::User>(*db_, ctx, buildListUsers(f, fields_), kUser, fields_);
}

Result<domain::User> PgAccountStore::GetUser(const Context& ctx, const Uuid& id) {
  return scanOne<domain::User>(db_->exec(ctx, kSelectUserById.get(fields_), {param(id)}), kUser, fields_);
}

Result<domain::User> PgAccountStore::GetUserByUsername(const Context& ctx, const std::string& username) {
  return scanOne<domain::User>(db_->exec(ctx, kSelectUserByUsername.get(fields_), {param(username)}), kUser, fields_);
}

namespace {

Result<std::optional<domain::User>> newestFrom(const Result<pqxx::result>& r, FieldSet fields) {
  auto user = scanOne<domain::User>(r, kUser, fields);
  if (!user) {
    if (user.error().is(ErrorKind::NoRows)) return std::optional<domain::User>{};
    return user.error();
  }
  return std::optional<domain::User>{std::move(user).value()};
}

}  // namespace

Result<std::optional<domain::User>> PgAccountStore::NewestUser(const Context& ctx, const Uuid& company) {
  return newestFrom(db_->exec(ctx, kSelectNewestUser.get(fields_), {param(company)}), fields_);
}

std::vector<Result<std::optional<domain::User>>> PgAccountStore::NewestUsers(const Context& ctx,
                                                                             const std::vector<Uuid>& companies) {
  // One statement for all the companies (an index probe each, as the single
  // read makes it); a company without a row has no user.
  std::vector<Result<std::optional<domain::User>>> out(companies.size(), std::optional<domain::User>{});
  if (companies.empty()) return out;
  const auto failAll = [&](const Error& e) {
    std::fill(out.begin(), out.end(), Result<std::optional<domain::User>>(e));
    return out;
  };
  auto rows = db_->exec(ctx, kSelectNewestUsers.get(fields_), {uuidArray(companies)});
  if (!rows) return failAll(rows.error());
  for (const auto& row : *rows) {
    std::int64_t pos = 0;
    if (Status st = scanValue(row["pos"], pos); !st.ok()) return failAll(st.error());
    if (pos < 1 || static_cast<std::uint64_t>(pos) > companies.size())
      return failAll(Error("newest users: position " + std::to_string(pos) + " out of range"));
    domain::User user;
    if (Status st = scanRow(row, kUser, user, fields_); !st.ok()) return failAll(st.error());
    out[static_cast<std::size_t>(pos - 1)] = std::optional<domain::User>(std::move(user));
  }
  return out;
}

Result<domain::User> PgAccountStore::GetUserByEmail(const Context& ctx, const std::string& email) {
  return scanOne<domain::User>(db_->exec(ctx, kSelectUserByEmail.get(fields_), {param(email)}), kUser, fields_);
}

Result<Timestamp> PgAccountStore::revoke(Transaction& tx, const Uuid& user) {
  Timestamp at = Timestamp::nowUTC();
  // Rounded up, not down: the stored instant must not precede the change.
  if (at.nanos % 1000 != 0) at = at.addNanos(1000 - at.nanos % 1000);
  if (fields_ == FieldSet::Earlier) return at;
  if (auto r = tx.exec(kRecordRevocation, {param(user), param(at)}); !r) return r.error();
  const std::string payload = user.str() + " " + std::to_string(at.unixNanos() / 1000);
  if (auto r = tx.exec(kAnnounceRevocation, {param(payload)}); !r) return r.error();
  return at;
}

Result<std::optional<Timestamp>> PgAccountStore::UpdateUser(const Context& ctx, domain::User& u) {
  auto tx = db_->begin(ctx);
  if (!tx) return tx.error();
  auto stored = tx->exec(kLockUser, {param(u.ID)});
  if (!stored) return stored.error();
  if (stored->empty()) return Error("user not found");
  domain::User before;
  if (Status st = scanRow((*stored)[0], kUserAccess, before, fields_); !st.ok()) return st.error();

  if (fields_ == FieldSet::Current) {
    if (Status st = checkIdentifiers(*tx, u); !st.ok()) return st.error();
  }
  u.UpdatedAt = Timestamp::nowUTC();
  if (Status st = changedSome(tx->exec(kUpdateUser.get(fields_), updateParams(u, kUserChange, fields_)), Error("user not found"));
      !st.ok())
    return st.error();
  std::optional<Timestamp> revoked;
  if (before.Role != u.Role || before.CompanyID != u.CompanyID) {
    auto at = revoke(*tx, u.ID);
    if (!at) return at.error();
    revoked = *at;
  }
  if (Status st = tx->commit(); !st.ok()) return st.error();
  return revoked;
}

Result<Timestamp> PgAccountStore::DeleteUser(const Context& ctx, const Uuid& id) {
  auto tx = db_->begin(ctx);
  if (!tx) return tx.error();
  if (Status st = changedSome(tx->exec(kDeleteUser, {param(id)}), Error("user not found")); !st.ok())
    return st.error();
  auto at = revoke(*tx, id);
  if (!at) return at.error();
  if (Status st = tx->commit(); !st.ok()) return st.error();
  return *at;
}

}  // namespace kestrova::postgres
