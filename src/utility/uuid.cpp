#include "utility/uuid.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace sendarbor::utility {

std::string NewUuidV4() {
  // One generator per call: it holds no state worth keeping (each UUID is one
  // read of the system's source) and a shared one would need a lock.
  boost::uuids::random_generator generate;
  return boost::uuids::to_string(generate());
}

}  // namespace sendarbor::utility
