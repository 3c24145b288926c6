#include "server/profile.h"

namespace kestrova::server {

Profile profileOf(config::Edition edition) {
  if (edition != config::Edition::Earlier) return Profile{};
  return Profile{
      .edition = config::Edition::Earlier,
      .fields = FieldSet::Earlier,
      // The earlier build refuses a wrong role before it looks at the subject.
      .roleCheck = api::RoleCheck::BeforeSubject,
      // Its orders may ask for more than is in stock.
      .ordersTakeStock = false,
  };
}

}  // namespace kestrova::server
