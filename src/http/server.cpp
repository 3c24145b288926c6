#include "http/server.h"

#include "http/listener.h"

namespace kestrova::http {

struct Server::Impl {
  Impl(ServerOptions opts, Handler handler, Handler tooLarge)
      : listener(std::move(opts), std::move(handler), std::move(tooLarge)) {}
  Listener listener;
};

Server::Server(ServerOptions opts, Handler handler, Handler bodyTooLarge) {
  if (!bodyTooLarge) {
    bodyTooLarge = [](Request&, Response& w) { writePlainError(w, "http: request body too large", 413); };
  }
  impl_ = std::make_shared<Impl>(std::move(opts), std::move(handler), std::move(bodyTooLarge));
}

Server::~Server() = default;

Status Server::listen() { return impl_->listener.listen(); }

unsigned short Server::boundPort() const { return impl_->listener.boundPort(); }

Status Server::serve() { return impl_->listener.serve(); }

void Server::shutdown(std::chrono::milliseconds grace) { impl_->listener.shutdown(grace); }

}  // namespace kestrova::http
