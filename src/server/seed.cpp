/*
 * Looks up the configured administrator e-mail and, when that lookup yields no user, builds a
 * verified company and an Admin user from the configuration and hands both, with the password, to
 * the account service.
 */
#include "server/seed.h"

#include "platform/log.h"

namespace kestrova::server {

void seedAdmin(const Context& ctx, const config::Config& cfg, usecase::AccountStore& repo,
               const usecase::AccountService& svc) {
  if (cfg.AdminEmail.empty() || cfg.AdminPassword.empty()) return;

  if (auto existing = repo.GetUserByEmail(ctx, cfg.AdminEmail)) {
    log::println("Admin user " + cfg.AdminEmail + " already exists");
    return;
  }
  // Any lookup error (no such user or a database failure) leads to seeding.
  log::println("Seeding admin user: " + cfg.AdminEmail);

  // The company's fields are constants rather than configuration, so every seeded administrator
  // gets the same company record apart from its newly generated identifier.
  domain::Tenant company;
  company.ID = Uuid::v7();
  company.CNPJ = "00000000000000";
  company.CorporateName = "Kestrova Admin";
  company.Category = "admin";
  company.LicenseNumber = "ADMIN";
  company.IsVerified = true;

  domain::User admin;
  admin.Role = "Admin";
  admin.Name = cfg.AdminName;
  admin.Username = cfg.AdminUsername;
  admin.Email = cfg.AdminEmail;
  admin.EmailVerified = false;

  if (Status st = svc.CreateAdministrator(ctx, company, admin, cfg.AdminPassword); !st.ok()) {
    log::println("Failed to seed admin: " + st.error().message);
    return;
  }
  log::println("Admin user created successfully");
}

}  // namespace kestrova::server
