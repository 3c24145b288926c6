#pragma once
// The edition profile: what sets the earlier build (api-legacy) apart from
// `api`, chosen once from the configuration's edition and handed explicitly
// to what depends on it. Nothing reads the edition from anywhere else.
#include "config/config.h"
#include "api/auth.h"
#include "platform/fields.h"

namespace kestrova::server {

struct Profile {
  config::Edition edition = config::Edition::Current;
  // The fields that exist in the program: its JSON, its description and
  // its statements.
  FieldSet fields = FieldSet::Current;
  // When the authentication wrappers check a route's roles.
  api::RoleCheck roleCheck = api::RoleCheck::AfterSubject;
  // Whether an order takes its lines from the stock.
  bool ordersTakeStock = true;

  bool earlier() const { return edition == config::Edition::Earlier; }
};

// The profile of a program of `edition`.
Profile profileOf(config::Edition edition);

}  // namespace kestrova::server
