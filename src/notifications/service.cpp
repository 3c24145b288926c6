/*
 * Formats order events as e-mail-shaped log lines with log::println, passing the user-supplied
 * fields through log::escape. The context is unused, and both methods always return success.
 */
#include "notifications/service.h"

#include <cstdio>
#include <string>

#include "platform/log.h"

namespace kestrova::notifications {

namespace {

std::string money(std::int64_t cents) {
  char buf[64];
  // The amount goes through double: 12345 cents print as "123.45" and -5 cents as "-0.05".
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(cents) / 100);
  return buf;
}

}  // namespace

Status LoggerNotificationService::NotifyOrderCreated(const Context&, const domain::Order& order,
                                                     const domain::User& buyer, const domain::User& seller) {
  // Each order produces two messages, the seller's first and then the buyer's; only the seller's
  // message carries the total, formatted by money.
  log::println("\xF0\x9F\x93\xA7 [EMAIL] To: Seller <" + log::escape(seller.Email) + ">\n   Subject: Novo Pedido #" + order.ID.str() +
               " recebido!\n   Body: Ol\xC3\xA1 " + log::escape(seller.Name) + ", voc\xC3\xAA recebeu um novo pedido de " + log::escape(buyer.Name) +
               ". Total: R$ " + money(order.TotalCents));
  log::println("\xF0\x9F\x93\xA7 [EMAIL] To: Buyer <" + log::escape(buyer.Email) + ">\n   Subject: Pedido #" + order.ID.str() +
               " confirmado!\n   Body: Ol\xC3\xA1 " + log::escape(buyer.Name) +
               ", seu pedido foi recebido e est\xC3\xA1 aguardando processamento.");
  return {};
}

Status LoggerNotificationService::NotifyOrderStatusChanged(const Context&, const domain::Order& order,
                                                           const domain::User& buyer) {
  // The order's status is escaped, like the names and addresses.
  log::println("\xF0\x9F\x93\xA7 [EMAIL] To: Buyer <" + log::escape(buyer.Email) + ">\n   Subject: Atualiza\xC3\xA7\xC3\xA3o do Pedido #" +
               order.ID.str() + "\n   Body: Ol\xC3\xA1 " + log::escape(buyer.Name) + ", seu pedido mudou para status: " + log::escape(order.Status) +
               ".");
  return {};
}

}  // namespace kestrova::notifications
