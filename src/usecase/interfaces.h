#pragma once
// What the business service reaches outward through.
#include "domain/records.h"
#include "platform/context.h"
#include "platform/error.h"

namespace kestrova::usecase {

class PaymentGateway {
 public:
  virtual ~PaymentGateway() = default;
  virtual Result<domain::PaymentPreference> CreatePreference(const Context& ctx, const domain::Order& order) = 0;
};

class NotificationService {
 public:
  virtual ~NotificationService() = default;
  virtual Status NotifyOrderCreated(const Context& ctx, const domain::Order& order, const domain::User& buyer,
                                    const domain::User& seller) = 0;
  virtual Status NotifyOrderStatusChanged(const Context& ctx, const domain::Order& order,
                                          const domain::User& buyer) = 0;
};

}  // namespace kestrova::usecase
