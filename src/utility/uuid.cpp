#include "utility/uuid.hpp"

#include "platform/random.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <array>
#include <cstring>
#include <limits>

namespace sendarbor::utility {
namespace {

// A uniform random bit generator that hands out the bytes of the system's
// random source (platform::RandomBytes), fetched 16 at a time: one read per UUID.
class SystemRandom {
 public:
  using result_type = unsigned long;  // what the UUID generator draws

  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }

  result_type operator()() {
    if (used_ + sizeof(result_type) > bytes_.size()) Refill();
    result_type value = 0;
    std::memcpy(&value, bytes_.data() + used_, sizeof value);
    used_ += sizeof value;
    return value;
  }

 private:
  void Refill() {
    platform::RandomBytes(bytes_.data(), bytes_.size());
    used_ = 0;
  }

  std::array<unsigned char, 16> bytes_{};
  std::size_t used_ = bytes_.size();
};

}  // namespace

std::string NewUuidV4() {
  SystemRandom random;
  boost::uuids::basic_random_generator<SystemRandom> generate(random);
  return boost::uuids::to_string(generate());
}

}  // namespace sendarbor::utility
