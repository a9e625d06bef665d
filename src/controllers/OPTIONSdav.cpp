// OPTIONS /dav/...: what the share speaks. File managers ask this first, and
// Windows writes only to a server that names itself a DAV author.
#include "controllers/controllers.hpp"

namespace sendarbor::controllers {

http::Response DavOptions(http::Request&) {
  http::Reply w;
  w.SetHeader("DAV", "1, 2");
  w.SetHeader("Allow", "OPTIONS, GET, HEAD, PROPFIND, PROPPATCH, PUT, MKCOL, COPY, MOVE, DELETE, LOCK, UNLOCK");
  w.SetHeader("MS-Author-Via", "DAV");
  return w;
}

}  // namespace sendarbor::controllers
