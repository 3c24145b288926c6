// Cart endpoints: the caller's company's cart, with its totals.
#include "http/handler/dto.h"
#include "http/handler/handler.h"
#include "http/handler/requests.h"
#include "usecase/orders.h"

namespace kestrova::http::handler {

namespace {

// The caller whose company's cart is meant; answers 401 or 400 itself and
// returns nothing when there is none.
std::optional<usecase::Caller> cartCaller(const Request& r, Response& w) {
  // Each failure writes its own answer here; the caller must then return without writing again.
  auto caller = getCaller(r);
  if (!caller) {
    writeError(w, 401, caller.error());
    return std::nullopt;
  }
  // BuyerOf is called only to check that the caller has a buying company; its value is dropped and
  // a failure answers 400.
  if (auto buyer = usecase::OrderService::BuyerOf(*caller); !buyer) {
    writeError(w, 400, buyer.error());
    return std::nullopt;
  }
  return std::move(caller).value();
}

}  // namespace

void Handler::AddToCart(Request& r, Response& w) const {
  // An empty result means cartCaller already answered 401 or 400.
  auto caller = cartCaller(r, w);
  if (!caller) return;
  addCartItemRequest req;
  // The body is decoded only after the caller check, so an anonymous request with a bad body gets
  // 401, not 400.
  if (Status st = decodeJSON(r, req); !st.ok()) return writeError(w, 400, st.error());
  auto summary = orders_->AddItemToCart(r.ctx, *caller, req.ProductID, req.Quantity);
  // Any service failure, such as an unknown product, answers 400 rather than 500.
  if (!summary) return writeError(w, 400, summary.error());
  writeJSON(w, 201, *summary);
}

void Handler::GetCart(Request& r, Response& w) const {
  auto caller = cartCaller(r, w);
  if (!caller) return;
  auto summary = orders_->ListCart(r.ctx, *caller);
  if (!summary) return writeError(w, 500, summary.error());
  writeJSON(w, 200, *summary);
}

void Handler::DeleteCartItem(Request& r, Response& w) const {
  auto caller = cartCaller(r, w);
  if (!caller) return;
  // The path carries the id of the cart item to remove.
  auto id = parseUUIDFromPath(r.path);
  if (!id) return writeError(w, 400, id.error());
  auto summary = orders_->RemoveCartItem(r.ctx, *caller, *id);
  if (!summary) return writeError(w, 400, summary.error());
  writeJSON(w, 200, *summary);
}

}  // namespace kestrova::http::handler
