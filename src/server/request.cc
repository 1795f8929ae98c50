#include "server/request.h"

namespace server {

void Request::Fail(int status) {
  response_writer.Header().Set("Content-Type", "text/html");
  response_writer.WriteHeader(status);
  if (Error) response_writer.Write(Error->message());
}

Request NewRequest(http::ResponseWriter& writer, const http::Request& request) {
  return Request{request, writer, std::nullopt, {}};
}

}  // namespace server
