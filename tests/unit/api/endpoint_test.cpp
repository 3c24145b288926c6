// The adapter that answers for every endpoint: the route's statuses by
// error kind and the success forms.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "api/endpoint.h"

namespace kestrova::api {
namespace {

TEST(Answers, StatusByKindThenOtherwise) {
  // Forbidden, NoRows and Malformed are listed; every other kind falls to otherwise, 409.
  const Answers a{.kinds = {{ErrorKind::Forbidden, 403}, {ErrorKind::NoRows, 404}, {ErrorKind::Malformed, 422}},
                  .otherwise = 409};
  // An otherwise of 0 counts as unset, so the Generic error below still answers 500 rather than 0.
  const Answers none{.otherwise = 0};
  const struct {
    const Answers& answers;
    ErrorKind kind;
    int want;
  } cases[] = {
      {a, ErrorKind::Forbidden, 403},
      {a, ErrorKind::NoRows, 404},
      {a, ErrorKind::Generic, 409},
      {a, ErrorKind::Invalid, 409},
      {a, ErrorKind::Malformed, 422},     // a listed kind wins
      {Answers{}, ErrorKind::Malformed, 400},  // else a malformed request is 400 everywhere
      {Answers{}, ErrorKind::Invalid, 500},
      {none, ErrorKind::Generic, 500},  // an endpoint without errors that has one all the same
  };
  for (const auto& c : cases) {
    // The kind is streamed as an int so a failing case shows which row it was.
    EXPECT_EQ(c.answers.statusOf(Error("x", c.kind)), c.want) << static_cast<int>(c.kind);
  }
}

TEST(Answer, ErrorBodyAndRetryAfterForThrottled) {
  const Answers login{.kinds = {{ErrorKind::Throttled, 429}}, .otherwise = 401};
  Error throttled("too many attempts", ErrorKind::Throttled);
  // retryAfterSeconds becomes a Retry-After header, and the body carries the message as
  // {"error":...} with a trailing newline.
  throttled.retryAfterSeconds = 17;
  Response w;
  answer(w, login, FieldSet::Current, Result<int>(throttled));
  EXPECT_EQ(w.status, 429);
  EXPECT_EQ(w.headers.get("Retry-After"), "17");
  EXPECT_EQ(w.body, "{\"error\":\"too many attempts\"}\n");

  Response other;
  // This error, built without a kind, is not Throttled, so it takes otherwise (401) and no
  // Retry-After header is set; get reports that as an empty string.
  answer(other, login, FieldSet::Current, Result<int>(Error("invalid credentials")));
  EXPECT_EQ(other.status, 401);
  EXPECT_EQ(other.headers.get("Retry-After"), "");
}

TEST(Answer, UnreachableDatabaseKeepsItsDetailOutOfTheBody) {
  Error down("connection to server at 10.0.0.7 failed");
  // With unreachable set, the body holds a fixed message rather than the error's own text, and an
  // empty Answers gives 500.
  down.unreachable = true;
  Response w;
  answer(w, Answers{}, FieldSet::Current, Result<int>(down));
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, "{\"error\":\"database unavailable\"}\n");
}

TEST(Answer, SuccessForms) {
  Response json;
  // success picks the status, and a JSON body gets the application/json content type.
  answer(json, Answers{.success = 201}, FieldSet::Current, Result<errorResponse>(errorResponse{"ok"}));
  EXPECT_EQ(json.status, 201);
  EXPECT_EQ(json.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(json.body, "{\"error\":\"ok\"}\n");

  Response empty;
  // NoContent writes neither a body nor a Content-Type.
  answer(empty, Answers{.success = 204}, FieldSet::Current, Result<NoContent>(NoContent{}));
  EXPECT_EQ(empty.status, 204);
  EXPECT_TRUE(empty.body.empty());
  EXPECT_EQ(empty.headers.get("Content-Type"), "");

  Response held;
  using Either = std::variant<errorResponse, int>;
  // For a variant, the alternative it holds is encoded; an Answers with no success value answers
  // 200.
  answer(held, Answers{}, FieldSet::Current, Result<Either>(Either(errorResponse{"second"})));
  EXPECT_EQ(held.status, 200);
  EXPECT_EQ(held.body, "{\"error\":\"second\"}\n");
}

}  // namespace
}  // namespace kestrova::api
