#pragma once
#include "usecase/interfaces.h"

namespace kestrova::notifications {

// Writes each announcement to the process log in the shape of an e-mail.
class LoggerNotificationService final : public usecase::NotificationService {
 public:
  Status NotifyOrderCreated(const Context& ctx, const domain::Order& order, const domain::User& buyer,
                            const domain::User& seller) override;
  Status NotifyOrderStatusChanged(const Context& ctx, const domain::Order& order, const domain::User& buyer) override;
};

}  // namespace kestrova::notifications
