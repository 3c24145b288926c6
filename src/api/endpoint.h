#pragma once
// Endpoints and the one adapter that answers for them. An endpoint is a
// const member function of its aggregate's handler that returns its result
// or its error and writes nothing itself:
//   Result<T> F(Request&) const                                        no caller
//   Result<T> F(Request&, const std::optional<usecase::Caller>&) const  the caller when a token was verified
//   Result<T> F(Request&, const usecase::Caller&) const                 routes that require a login
// The route declares the statuses (Answers); the adapter writes T as JSON
// with the success status (NoContent: the status alone; a variant: the
// alternative it holds), or the error through writeError with the status
// the route's table gives its kind.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "api/dto.h"
#include "api/handler.h"
#include "api/frame.h"
#include "platform/error.h"
#include "usecase/caller.h"
#include "usecase/idempotency.h"

namespace kestrova::api {

// The statuses of one route's answers.
struct Answers {
  int success = 200;
  // The status of an error of each kind, first match; Malformed, when not
  // listed, is 400 on every route.
  std::vector<KindStatus> kinds = {};
  // The status of every other error; 0 declares an endpoint without errors
  // of its own (should one occur all the same, it answers 500).
  int otherwise = 500;

  int statusOf(const Error& err) const;
};

// How an endpoint takes the caller.
enum class CallerUse { None, Optional, Required };

// Writes the error with the status `answers` gives it; a Throttled error also
// says when to retry (Retry-After, whole seconds).
void writeFailure(Response& w, const Answers& answers, const Error& err);

namespace detail {
template <class T>
struct IsVariant : std::false_type {};
template <class... A>
struct IsVariant<std::variant<A...>> : std::true_type {};

template <class T>
void writeSuccess(Response& w, int status, const T& value, FieldSet fields) {
  if constexpr (std::is_same_v<T, NoContent>) {
    w.writeHeader(status);
  } else if constexpr (IsVariant<T>::value) {
    std::visit([&](const auto& v) { writeJSON(w, status, v, fields); }, value);
  } else {
    writeJSON(w, status, value, fields);
  }
}
}  // namespace detail

// The adapter's answer for one endpoint outcome, a result written with the
// fields of `fields`.
template <class T>
void answer(Response& w, const Answers& answers, FieldSet fields, const Result<T>& outcome) {
  if (!outcome) return writeFailure(w, answers, outcome.error());
  detail::writeSuccess(w, answers.success, *outcome, fields);
}

// An endpoint bound to its route: given the handlers of the program, the
// route's statuses and the program's field set, the HTTP handler that
// serves it.
// Two Endpoints are equal when they name the same member function.
struct Endpoint {
  std::function<http::Handler(const Handlers&, const Answers&, FieldSet)> bind;
  CallerUse caller = CallerUse::None;

  std::shared_ptr<const void> member;  // the member function pointer
  const std::type_info* memberType = nullptr;
  bool (*sameMember)(const void*, const void*) = nullptr;

  friend bool operator==(const Endpoint& a, const Endpoint& b) {
    return a.memberType && b.memberType && *a.memberType == *b.memberType &&
           a.sameMember(a.member.get(), b.member.get());
  }
};

namespace detail {
template <class M>
Endpoint endpointOf(M m, CallerUse caller, std::function<http::Handler(const Handlers&, const Answers&, FieldSet)> bind) {
  return {std::move(bind), caller, std::make_shared<const M>(m), &typeid(M),
          [](const void* a, const void* b) { return *static_cast<const M*>(a) == *static_cast<const M*>(b); }};
}
}  // namespace detail

// The Endpoint of a handler's member function (see the forms above).
template <class H, class T>
Endpoint endpoint(Result<T> (H::*m)(Request&) const) {
  return detail::endpointOf(m, CallerUse::None, [m](const Handlers& hs, const Answers& a, FieldSet fs) -> http::Handler {
    auto h = std::get<std::shared_ptr<const H>>(hs);
    return [h, m, a, fs](Request& r, Response& w) { answer(w, a, fs, ((*h).*m)(r)); };
  });
}

template <class H, class T>
Endpoint endpoint(Result<T> (H::*m)(Request&, const std::optional<usecase::Caller>&) const) {
  return detail::endpointOf(m, CallerUse::Optional, [m](const Handlers& hs, const Answers& a, FieldSet fs) -> http::Handler {
    auto h = std::get<std::shared_ptr<const H>>(hs);
    return [h, m, a, fs](Request& r, Response& w) {
      std::optional<usecase::Caller> caller;
      if (auto c = getCaller(r)) caller = std::move(c).value();
      answer(w, a, fs, ((*h).*m)(r, caller));
    };
  });
}

template <class H, class T>
Endpoint endpoint(Result<T> (H::*m)(Request&, const usecase::Caller&) const) {
  return detail::endpointOf(m, CallerUse::Required, [m](const Handlers& hs, const Answers& a, FieldSet fs) -> http::Handler {
    auto h = std::get<std::shared_ptr<const H>>(hs);
    return [h, m, a, fs](Request& r, Response& w) {
      // The route's authentication has verified a token; without one (a
      // route table fault) the answer is 401.
      auto caller = getCaller(r);
      if (!caller) return writeError(w, 401, caller.error());
      answer(w, a, fs, ((*h).*m)(r, *caller));
    };
  });
}

// The request header that names a keyed request.
inline constexpr std::string_view kIdempotencyKeyHeader = "Idempotency-Key";

// The endpoint `next` of a route that accepts an Idempotency-Key, behind the
// route's authentication. A request without the header is passed on as it
// is. With it, `keys` runs the endpoint once per user (the token's subject)
// and key: the endpoint's statements run in the claim's work (its context),
// its status, Content-Type and body are kept unless the status is 5xx, and
// a repetition of the same request (method, target and body) is answered
// with them without reaching the endpoint. Refusals, as JSON errors: 400 for
// a key sent twice or that the service refuses, 422 for a key first used
// for another request, 409 for a key whose first request is still in
// progress after the service's wait.
http::Handler IdempotencyKeyed(http::Handler next, std::shared_ptr<const usecase::IdempotencyService> keys);

}  // namespace kestrova::api
