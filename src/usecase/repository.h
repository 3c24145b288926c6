#pragma once
// The store as the account and catalogue rules see it: one interface per
// aggregate, joined here while those rules share one service. The
// PostgreSQL store (repository/postgres) implements them; tests may
// substitute their own.
#include "usecase/account_store.h"
#include "usecase/catalogue_store.h"
#include "usecase/list_result.h"

namespace kestrova::usecase {

class Repository : public AccountStore, public CatalogueStore {};

}  // namespace kestrova::usecase
