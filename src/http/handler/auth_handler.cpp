// Account endpoints under /api/v1/auth: registration, login, logout, token
// refresh, password reset and e-mail verification.
#include <optional>
#include <string>

#include "http/handler/dto.h"
#include "http/handler/handler.h"
#include "http/handler/requests.h"

namespace kestrova::http::handler {

using namespace std::string_view_literals;

namespace {

// The single answer ForgotPassword gives every caller who is not handed a reset token, whether or
// not the e-mail belongs to an account.
constexpr std::string_view kNeutralResetMessage = "Se existir uma conta, enviaremos instruções de redefinição.";

// Creates the account (and, when asked, its company) and answers its token.
void registerWithPayload(const usecase::AccountService& svc, Request& r, Response& w, const registerAuthRequest& req,
                         std::string role) {
  // An empty optional reaches RegisterAndLogIn when the payload has no Company, so only the user
  // is created.
  std::optional<domain::Tenant> company;
  if (req.Company) {
    company = *req.Company;
  }

  // The request converts into the user; its company falls back to the nil Uuid when no
  // ExistingCompanyID is given, and the role passed in replaces any role the conversion set.
  domain::User user = req;
  user.CompanyID = req.ExistingCompanyID.value_or(Uuid{});
  user.Role = std::move(role);

  auto issued = svc.RegisterAndLogIn(r.ctx, std::move(company), user, req.Password);
  if (!issued) {
    // The error kinds keep their own status (Forbidden 403, Invalid 400, Conflict 409); any other
    // kind, such as a storage failure, answers 500.
    const Error& err = issued.error();
    return writeError(
        w, statusFor(err, {{ErrorKind::Forbidden, 403}, {ErrorKind::Invalid, 400}, {ErrorKind::Conflict, 409}}, 500),
        err);
  }
  // A successful registration also logs the user in, so the 201 carries the issued token and its
  // expiry.
  writeJSON(w, 201, authResponse{issued->token, issued->expiresAt});
}

}  // namespace

void Handler::Register(Request& r, Response& w) const {
  registerAuthRequest req;
  if (Status st = decodeJSON(r, req); !st.ok()) return writeError(w, 400, st.error());
  // Only this route takes the role from the body as decoded; the two routes below fix it whatever
  // the body says.
  registerWithPayload(*accounts_, r, w, req, req.Role);
}

void Handler::RegisterCustomer(Request& r, Response& w) const {
  registerAuthRequest req;
  if (Status st = decodeJSON(r, req); !st.ok()) return writeError(w, 400, st.error());
  // A body with Role "Seller" still registers a "Customer" here.
  registerWithPayload(*accounts_, r, w, req, "Customer");
}

void Handler::RegisterTenant(Request& r, Response& w) const {
  registerAuthRequest req;
  if (Status st = decodeJSON(r, req); !st.ok()) return writeError(w, 400, st.error());
  // A body with Role "Customer" still registers a "Seller" here.
  registerWithPayload(*accounts_, r, w, req, "Seller");
}

void Handler::Login(Request& r, Response& w) const {
  loginRequest req;
  if (Status st = decodeJSON(r, req); !st.ok()) return writeError(w, 400, st.error());
  // Email wins whenever it is non-empty; for example, a body with both Email and Username logs in
  // by Email.
  const std::string& identifier = !req.Email.empty() ? req.Email : req.Username;
  // The remote host goes to the service with the credentials; throttling comes back as an error of
  // kind Throttled.
  auto issued = accounts_->Login(r.ctx, identifier, req.Password, std::string(r.remoteHost()));
  if (!issued) {
    const Error& err = issued.error();
    // Every failure other than throttling answers 401, so wrong password and unknown account look
    // the same.
    if (!err.is(ErrorKind::Throttled)) return writeError(w, 401, err);
    // The header is set before writeError, which writes the response; it tells the client how many
    // seconds to wait.
    w.headers.set("Retry-After", std::to_string(err.retryAfterSeconds));
    return writeError(w, 429, err);
  }
  writeJSON(w, 200, authResponse{issued->token, issued->expiresAt});
}

// Answers 204 without reading the request or the token.
void Handler::Logout(Request&, Response& w) const { w.writeHeader(204); }

void Handler::RefreshToken(Request& r, Response& w) const {
  // A missing or malformed bearer token answers 401 before the service is called.
  auto token = parseBearerToken(r);
  if (!token) return writeError(w, 401, token.error());
  auto issued = accounts_->RefreshToken(r.ctx, *token);
  if (!issued) return writeError(w, 401, issued.error());
  writeJSON(w, 200, authResponse{issued->token, issued->expiresAt});
}

// Only an administrator's request (a valid access token, attached by the
// optional authentication) receives the reset token, for support; every
// other caller gets the same neutral answer for known and unknown e-mails.
void Handler::ForgotPassword(Request& r, Response& w) const {
  forgotPasswordRequest req;
  if (Status st = decodeJSON(r, req); !st.ok()) return writeError(w, 400, st.error());
  if (req.Email.empty()) return writeError(w, 400, "email is required"sv);

  // An anonymous request still proceeds with an empty caller; only the service decides whether a
  // token is returned.
  std::optional<usecase::Caller> caller;
  if (auto c = getCaller(r)) caller = std::move(*c);
  auto issued = accounts_->RequestPasswordReset(r.ctx, caller, req.Email);
  // Only a service failure answers 500; known and unknown e-mails both reach a 202 below.
  if (!issued) return writeError(w, 500, issued.error());
  // An empty inner optional means no token for this caller: the neutral message, with no token and
  // no expiry.
  if (!*issued) return writeJSON(w, 202, resetTokenResponse{std::string(kNeutralResetMessage), {}, std::nullopt});
  writeJSON(w, 202, resetTokenResponse{"Token de redefinição gerado.", (*issued)->token, (*issued)->expiresAt});
}

void Handler::ResetPassword(Request& r, Response& w) const {
  resetPasswordRequest req;
  if (Status st = decodeJSON(r, req); !st.ok()) return writeError(w, 400, st.error());
  if (req.Token.empty() || req.Password.empty()) return writeError(w, 400, "token and password are required"sv);
  // Any failure of the reset, such as a token the service rejects, answers 401.
  if (Status st = accounts_->ResetPassword(r.ctx, req.Token, req.Password); !st.ok()) return writeError(w, 401, st.error());
  writeJSON(w, 200, messageResponse{"Senha atualizada com sucesso."});
}

void Handler::VerifyEmail(Request& r, Response& w) const {
  verifyEmailRequest req;
  if (Status st = decodeJSON(r, req); !st.ok()) return writeError(w, 400, st.error());
  if (req.Token.empty()) return writeError(w, 400, "token is required"sv);
  auto user = accounts_->VerifyEmail(r.ctx, req.Token);
  // Only success matters; the verified user is not put into the answer.
  if (!user) return writeError(w, 401, user.error());
  writeJSON(w, 200, messageResponse{"E-mail verificado com sucesso."});
}

}  // namespace kestrova::http::handler
