// Account endpoints under /api/v1/auth: registration, login, logout, token
// refresh, password reset and e-mail verification.
#include <optional>
#include <string>

#include "api/dto.h"
#include "api/handler.h"
#include "api/requests.h"

namespace kestrova::api {

namespace {

constexpr std::string_view kNeutralResetMessage = "Se existir uma conta, enviaremos instruções de redefinição.";

}  // namespace

// Creates the account (and, when asked, its company) and answers its token;
// the role is the body's unless `role` names one.
Result<authResponse> AuthHandler::registerAs(Request& r, const std::string* role) const {
  registerAuthRequest req;
  if (Status st = readBody(r, req, fields_); !st.ok()) return st.error();
  std::optional<domain::Tenant> company;
  if (req.Company) {
    company = *req.Company;
  }

  domain::User user = req;
  user.CompanyID = req.ExistingCompanyID.value_or(Uuid{});
  user.Role = role ? *role : req.Role;

  auto issued = accounts_->RegisterAndLogIn(r.ctx, std::move(company), user, req.Password);
  if (!issued) return issued.error();
  return authResponse{issued->token, issued->expiresAt};
}

Result<authResponse> AuthHandler::Register(Request& r) const { return registerAs(r, nullptr); }

Result<authResponse> AuthHandler::RegisterCustomer(Request& r) const {
  static const std::string kCustomer = "Customer";
  return registerAs(r, &kCustomer);
}

Result<authResponse> AuthHandler::RegisterTenant(Request& r) const {
  static const std::string kSeller = "Seller";
  return registerAs(r, &kSeller);
}

Result<authResponse> AuthHandler::Login(Request& r) const {
  loginRequest req;
  if (Status st = readBody(r, req, fields_); !st.ok()) return st.error();
  const std::string& identifier = !req.Email.empty() ? req.Email : req.Username;
  auto issued = accounts_->Login(r.ctx, identifier, req.Password, std::string(r.remoteHost()));
  if (!issued) return issued.error();
  return authResponse{issued->token, issued->expiresAt};
}

Result<NoContent> AuthHandler::Logout(Request&) const { return NoContent{}; }

// The token is read from the Authorization header; without a usable one the
// caller is unauthenticated.
Result<authResponse> AuthHandler::RefreshToken(Request& r) const {
  auto token = parseBearerToken(r);
  if (!token) return rekind(token.error(), ErrorKind::Unauthorized);
  auto issued = accounts_->RefreshToken(r.ctx, *token);
  if (!issued) return issued.error();
  return authResponse{issued->token, issued->expiresAt};
}

// Only an administrator's request (a valid access token, attached by the
// optional authentication) receives the reset token, for support; every
// other caller gets the same neutral answer for known and unknown e-mails.
Result<resetTokenResponse> AuthHandler::ForgotPassword(Request& r, const MaybeCaller& caller) const {
  forgotPasswordRequest req;
  if (Status st = readBody(r, req, fields_); !st.ok()) return st.error();
  if (req.Email.empty()) return malformed("email is required");

  auto issued = accounts_->RequestPasswordReset(r.ctx, caller, req.Email);
  if (!issued) return issued.error();
  if (!*issued) return resetTokenResponse{std::string(kNeutralResetMessage), {}, std::nullopt};
  return resetTokenResponse{"Token de redefinição gerado.", (*issued)->token, (*issued)->expiresAt};
}

Result<messageResponse> AuthHandler::ResetPassword(Request& r) const {
  resetPasswordRequest req;
  if (Status st = readBody(r, req, fields_); !st.ok()) return st.error();
  if (req.Token.empty() || req.Password.empty()) return malformed("token and password are required");
  if (Status st = accounts_->ResetPassword(r.ctx, req.Token, req.Password); !st.ok()) return st.error();
  return messageResponse{"Senha atualizada com sucesso."};
}

Result<messageResponse> AuthHandler::VerifyEmail(Request& r) const {
  verifyEmailRequest req;
  if (Status st = readBody(r, req, fields_); !st.ok()) return st.error();
  if (req.Token.empty()) return malformed("token is required");
  auto user = accounts_->VerifyEmail(r.ctx, req.Token);
  if (!user) return user.error();
  return messageResponse{"E-mail verificado com sucesso."};
}

}  // namespace kestrova::api
