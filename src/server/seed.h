#pragma once
// Makes the configured platform administrator exist at start-up.
#include "config/config.h"
#include "platform/context.h"
#include "usecase/account.h"
#include "usecase/account_store.h"

namespace kestrova::server {

// When no user has the configured administrator e-mail, creates the
// administrator company and user. Never fails start-up: every outcome is
// only logged. Does nothing without an e-mail or a password.
void seedAdmin(const Context& ctx, const config::Config& cfg, usecase::AccountStore& repo,
               const usecase::AccountService& svc);

}  // namespace kestrova::server
