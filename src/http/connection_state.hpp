#pragma once
// Where one connection stands, as its request loop, its idle watchdog and
// the orderly stop see it. Owned by the connection and used on its strand only.
namespace sendarbor::http {

struct ConnectionState {
  bool betweenRequests = true;  // waiting for a request of which no byte has come
  bool stopping = false;        // the orderly stop began: no keep-alive
  bool cut = false;             // the connection ends now
  bool ended = false;           // the request loop is over
};

}  // namespace sendarbor::http
