// The edition profile: what the earlier build changes, chosen from the
// edition alone, and the field set that the API description is built with.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "server/profile.h"
#include "server/routes.h"

namespace kestrova::server {
namespace {

TEST(Profile, EachEditionHasItsOwn) {
  const Profile current = profileOf(config::Edition::Current);
  EXPECT_FALSE(current.earlier());
  EXPECT_EQ(current.fields, FieldSet::Current);
  EXPECT_EQ(current.roleCheck, api::RoleCheck::AfterSubject);
  EXPECT_TRUE(current.ordersTakeStock);

  const Profile earlier = profileOf(config::Edition::Earlier);
  EXPECT_TRUE(earlier.earlier());
  EXPECT_EQ(earlier.fields, FieldSet::Earlier);
  EXPECT_EQ(earlier.roleCheck, api::RoleCheck::BeforeSubject);
  EXPECT_FALSE(earlier.ordersTakeStock);
}

// The description shows the fields of the set it is given, whichever set
// another description of the same process was built with.
TEST(Profile, DescriptionTakesTheFieldSetGiven) {
  config::Config cfg;
  auto userProperties = [&](config::Edition edition) {
    const Profile p = profileOf(edition);
    const boost::json::value doc =
        boost::json::parse(apiDescription(swaggerInfo(cfg), routeTable(p.edition), p.fields));
    return doc.at("definitions").at("domain.User").at("properties").as_object();
  };
  const auto earlier = userProperties(config::Edition::Earlier);
  const auto current = userProperties(config::Edition::Current);
  EXPECT_FALSE(earlier.contains("username"));
  EXPECT_FALSE(earlier.contains("email_verified"));
  EXPECT_TRUE(earlier.contains("email"));
  EXPECT_TRUE(current.contains("username"));
  EXPECT_TRUE(current.contains("email_verified"));
}

}  // namespace
}  // namespace kestrova::server
