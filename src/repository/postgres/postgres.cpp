/*
 * Runs the schema migrations on the repository's shared database handle.
 */
#include "repository/postgres/postgres.h"

#include "repository/postgres/migrations.h"

namespace kestrova::store {

Status Repository::ApplyMigrations(const Context& ctx) { return applyMigrations(*db_, ctx); }

}  // namespace kestrova::store
