/*
 * Helpers that read api responses as JSON and report mismatches as non-fatal gtest failures, so a
 * test keeps running and shows every problem.
 */
#include "support/json_body.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "platform/uuid.h"

namespace kestrova::testing {

namespace bj = boost::json;

std::string newId() { return Uuid::v7().str(); }

bj::value parse(const HttpResponse& r) {
  boost::system::error_code ec;
  bj::value v = bj::parse(r.body, ec);
  // The test is marked failed, but it continues with whatever value parse returned.
  if (ec) ADD_FAILURE() << "not JSON: " << r.body;
  return v;
}

std::string errorOf(const HttpResponse& r) {
  EXPECT_EQ(r.header("Content-Type"), "application/json") << r.body;
  // The body must end in a newline.
  EXPECT_FALSE(r.body.empty() || r.body.back() != '\n') << r.body;
  bj::value v = parse(r);
  if (!v.is_object() || v.as_object().size() != 1 || !v.as_object().contains("error") ||
      !v.as_object().at("error").is_string()) {
    ADD_FAILURE() << "not an error body: " << r.body;
    // An empty message makes later text comparisons fail too, instead of stopping the test.
    return "";
  }
  return std::string(v.as_object().at("error").as_string());
}

}  // namespace kestrova::testing
