// Cart endpoints: the caller's company's cart, with its totals.
#include "api/dto.h"
#include "api/handler.h"
#include "api/requests.h"
#include "usecase/orders.h"

namespace kestrova::api {

namespace {

// A caller without a company has no cart: refused before anything is read.
Status hasCart(const Caller& caller) {
  if (auto buyer = usecase::OrderService::BuyerOf(caller); !buyer) return malformed(buyer.error());
  return {};
}

}  // namespace

Result<domain::CartSummary> CartHandler::AddToCart(Request& r, const Caller& caller) const {
  if (Status st = hasCart(caller); !st.ok()) return st.error();
  addCartItemRequest req;
  if (Status st = readBody(r, req, fields_); !st.ok()) return st.error();
  return orders_->AddItemToCart(r.ctx, caller, req.ProductID, req.Quantity);
}

Result<domain::CartSummary> CartHandler::GetCart(Request& r, const Caller& caller) const {
  if (Status st = hasCart(caller); !st.ok()) return st.error();
  return orders_->ListCart(r.ctx, caller);
}

Result<domain::CartSummary> CartHandler::DeleteCartItem(Request& r, const Caller& caller) const {
  if (Status st = hasCart(caller); !st.ok()) return st.error();
  auto id = pathId(r);
  if (!id) return id.error();
  return orders_->RemoveCartItem(r.ctx, caller, *id);
}

}  // namespace kestrova::api
