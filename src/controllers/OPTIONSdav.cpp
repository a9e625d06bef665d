// OPTIONS /dav/...: what the share speaks. File managers ask this first, and
// Windows writes only to a server that names itself a DAV author.
#include "controllers/controllers.hpp"
#include "controllers/dav_request.hpp"

namespace sendarbor::controllers {

http::Response DavOptions(http::Request&) {
  http::Reply w;
  w.SetHeader("DAV", "1, 2");
  w.SetHeader("Allow", kDavMethods);
  w.SetHeader("MS-Author-Via", "DAV");
  return w;
}

}  // namespace sendarbor::controllers
