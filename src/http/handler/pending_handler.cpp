// Endpoints whose features have not landed yet answer 501 with the JSON
// error body, so the route table, its wrappers and its precedence are
// already in place.
#include "http/handler/dto.h"
#include "http/handler/handler.h"

namespace kestrova::http::handler {

namespace {
void notImplemented(Response& w) { writeError(w, 501, std::string_view("not implemented")); }
}  // namespace

#define KESTROVA_PENDING(name) \
  void Handler::name(Request&, Response& w) const { notImplemented(w); }

KESTROVA_PENDING(CreateReview)
KESTROVA_PENDING(ListReviews)
KESTROVA_PENDING(GetDashboard)
KESTROVA_PENDING(GetCompanyRating)

#undef KESTROVA_PENDING

}  // namespace kestrova::http::handler
