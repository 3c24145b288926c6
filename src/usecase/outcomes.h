#pragma once
// The outcomes that operators count, reported by the services as they
// happen, through an interface that the services are given.
namespace kestrova::usecase {

enum class PaymentProvider { MercadoPago, Stripe, Asaas };

// What became of a payment notification.
enum class PaymentOutcome {
  Settled,    // it made its order "Pago"
  Refused,    // it failed verification, or changed nothing by the rules
              // (the order's status, the amount, a status that pays nothing)
  Duplicate,  // a delivery accepted before: a Stripe or Asaas event settled or
              // being settled, a Mercado Pago request id already used
  Failed,     // it could not be handled (no event id, no such order, the database)
};

// What became of an order announcement.
enum class AnnouncementOutcome {
  Written,  // the notification service took it
  Failed,   // the service, or a lookup before it, failed
  Dropped,  // the queue of announcements was full
};

// Called on the threads of the requests and of the background tasks: an
// implementation is thread-safe, cheap and does not fail.
class Outcomes {
 public:
  virtual ~Outcomes() = default;
  // A login refused by the failed-login limit.
  virtual void LoginThrottled() = 0;
  virtual void PaymentNotification(PaymentProvider, PaymentOutcome) = 0;
  virtual void Announcement(AnnouncementOutcome) = 0;
};

}  // namespace kestrova::usecase
