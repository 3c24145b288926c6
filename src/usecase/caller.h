#pragma once
// Who is asking: the verified identity that endpoints pass to the business
// service, which decides what that caller may read or change.
#include <optional>
#include <string>

#include "domain/records.h"
#include "platform/uuid.h"

namespace kestrova::usecase {

struct Caller {
  Uuid UserID;
  std::string Role;
  std::optional<Uuid> CompanyID;

  bool isAdmin() const { return domain::isAdminRole(Role); }
  // The caller belongs to company.
  bool memberOf(const Uuid& company) const { return CompanyID && *CompanyID == company; }
  // An administrator or a member of company.
  bool mayActFor(const Uuid& company) const { return isAdmin() || memberOf(company); }
  // An administrator or a member of the order's buyer or seller company.
  bool partyTo(const domain::Order& order) const { return mayActFor(order.BuyerID) || memberOf(order.SellerID); }
};

}  // namespace kestrova::usecase
