#pragma once
// Request records of the payment, notification and shipment endpoints, with
// their field descriptions. The Stripe and Asaas bodies are the providers'
// event objects: only the keys used are declared, the rest is ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/records.h"
#include "api/describe.h"
#include "platform/fields.h"
#include "platform/uuid.h"
#include "usecase/payments.h"

namespace kestrova::api {

// The shipment's fields that its creator gives.
using createShipmentRequest = Subset<domain::Shipment, "handler.createShipmentRequest", "order_id", "carrier",
                                     "tracking_code", "external_tracking">;

struct stripeMetadata {
  std::string OrderID;
};
struct stripeTransferData {
  std::int64_t Amount = 0;
};
struct stripePaymentIntent {
  std::string ID;
  stripeMetadata Metadata;
  std::string Status;
  std::int64_t AmountReceived = 0;
  std::int64_t ApplicationFee = 0;
  stripeTransferData TransferData;
};
struct stripeEventData {
  stripePaymentIntent Object;
};
struct stripeWebhookPayload {
  std::string ID;  // the event's id
  std::string Type;
  stripeEventData Data;
};

struct asaasSplit {
  std::string WalletID;
  double FixedValue = 0;
};
struct asaasPayment {
  std::string ID;
  std::string ExternalRef;
  std::string Status;
  double NetValue = 0;
  double Value = 0;
  std::vector<asaasSplit> Split;
};
struct asaasWebhookPayload {
  std::string ID;  // the event's id
  std::string Event;
  asaasPayment Payment;
};

// The answer to a provider notification: {"received":"true"}.
struct webhookReceivedResponse {
  std::string Received = "true";
};

// The payment that a provider's event settles: for "payment_intent.succeeded"
// (Stripe) and "PAYMENT_RECEIVED" or "PAYMENT_CONFIRMED" (Asaas), an
// "approved" notification with the event's id and the amount paid in cents;
// nothing for any other event. An order reference that is no UUID gives the
// nil id, which names no order.
std::optional<usecase::ProviderPaymentEvent> stripeSettlement(const stripeWebhookPayload& payload);
std::optional<usecase::ProviderPaymentEvent> asaasSettlement(const asaasWebhookPayload& payload);


}  // namespace kestrova::api

namespace kestrova {

KESTROVA_RECORD(stripeMetadata, "handler.stripeMetadata")
  static constexpr auto fields = std::make_tuple(field("order_id", &R::OrderID));
};
KESTROVA_RECORD(stripeTransferData, "handler.stripeTransferData")
  static constexpr auto fields = std::make_tuple(field("amount", &R::Amount));
};
KESTROVA_RECORD(stripePaymentIntent, "handler.stripePaymentIntent")
  static constexpr auto fields = std::make_tuple(
      field("id", &R::ID), field("metadata", &R::Metadata), field("status", &R::Status),
      field("amount_received", &R::AmountReceived), field("application_fee_amount", &R::ApplicationFee),
      field("transfer_data", &R::TransferData));
};
KESTROVA_RECORD(stripeEventData, "handler.stripeEventData")
  static constexpr auto fields = std::make_tuple(field("object", &R::Object));
};
KESTROVA_RECORD(stripeWebhookPayload, "handler.stripeWebhookPayload")
  static constexpr auto fields =
      std::make_tuple(field("id", &R::ID), field("type", &R::Type), field("data", &R::Data));
};
KESTROVA_RECORD(asaasSplit, "handler.asaasSplit")
  static constexpr auto fields = std::make_tuple(field("walletId", &R::WalletID), field("fixedValue", &R::FixedValue));
};
KESTROVA_RECORD(asaasPayment, "handler.asaasPayment")
  static constexpr auto fields = std::make_tuple(
      field("id", &R::ID), field("externalReference", &R::ExternalRef), field("status", &R::Status),
      field("netValue", &R::NetValue), field("value", &R::Value), field("split", &R::Split));
};
KESTROVA_RECORD(asaasWebhookPayload, "handler.asaasWebhookPayload")
  static constexpr auto fields =
      std::make_tuple(field("id", &R::ID), field("event", &R::Event), field("payment", &R::Payment));
};
KESTROVA_RECORD(webhookReceivedResponse, "handler.webhookReceivedResponse")
  static constexpr auto fields = std::make_tuple(field("received", &R::Received));
};

}  // namespace kestrova
