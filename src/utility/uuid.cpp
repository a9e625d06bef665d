#include "utility/uuid.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

namespace sendarbor::utility {
namespace {

// A uniform random bit generator that hands out the bytes of the system's
// random source (getrandom(2)), fetched 16 at a time: one read per UUID.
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
    std::size_t filled = 0;
    while (filled < bytes_.size()) {
      const ssize_t n = getrandom(bytes_.data() + filled, bytes_.size() - filled, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "getrandom");
      }
      filled += static_cast<std::size_t>(n);
    }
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
