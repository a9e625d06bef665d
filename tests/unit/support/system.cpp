/*
 * Gives the unit tests one interface over POSIX and Windows calls: uniquely named temporary
 * folders, environment and time-zone changes, setting file times, probing for symbolic links,
 * named pipes, the immutable flag, native separators, and redirecting standard output. Paths cross
 * the interface as UTF-8 strings and are turned into std::filesystem paths through FsPath, so
 * non-ASCII names survive on Windows. StdoutCapture swaps file descriptor 1 for a file or the null
 * device and keeps a duplicate of the old one. Restore puts the duplicate back; it is run from
 * Text or from the destructor, whichever comes first.
 */
#include "support/system.hpp"

#include "logger/logger.hpp"
#include "platform/path_separator.hpp"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif
#endif

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace sendarbor::testing {

std::string MakeTempFolder(std::string_view prefix) {
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    std::string name(prefix);
    // Eight characters drawn from a 36-character alphabet, each picked by random() % 36.
    for (int i = 0; i < 8; ++i) name += "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
    std::filesystem::path folder = base / name;
    std::error_code ec;
    // create_directory returns false without an error when the name already exists; the loop then
    // tries a fresh random name, and any other failure throws.
    if (std::filesystem::create_directory(folder, ec)) {
      // Going through u8string keeps the returned path in UTF-8 on Windows as well.
      std::u8string utf8 = folder.u8string();
      return std::string(utf8.begin(), utf8.end());
    }
    if (ec) throw std::filesystem::filesystem_error("make a temporary folder", folder, ec);
  }
}

std::filesystem::path FsPath(std::string_view utf8) {
  // Building from a u8string makes the bytes be read as UTF-8 and not in the system's narrow code
  // page.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  ::_putenv_s(name, value);
#else
  ::setenv(name, value, 1);
#endif
}

void UnsetEnv(const char* name) {
#ifdef _WIN32
  ::_putenv_s(name, "");
#else
  ::unsetenv(name);
#endif
}

void ReloadTimeZone() {
#ifdef _WIN32
  ::_tzset();
#else
  ::tzset();
#endif
}

bool SetFileTime(const std::string& path, std::int64_t nanos, bool linkItself) {
#ifdef _WIN32
  // 100-nanosecond steps since 1601-01-01 UTC.
  const std::int64_t steps = nanos / 100 + 116444736000000000;
  // FILETIME holds the 64-bit count as a low and a high 32-bit half.
  FILETIME ft{static_cast<DWORD>(steps), static_cast<DWORD>(steps >> 32)};
  const std::wstring wide = FsPath(path).wstring();
  // FILE_FLAG_BACKUP_SEMANTICS lets the call open a folder, and FILE_FLAG_OPEN_REPARSE_POINT opens
  // the link itself and not its target.
  HANDLE h = ::CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | (linkItself ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // The creation time is passed as null and stays unchanged; the access and write times get ft.
  const bool done = ::SetFileTime(h, nullptr, &ft, &ft) != 0;
  ::CloseHandle(h);
  return done;
#else
  // Integer division truncates toward zero, so a negative time needs the correction below; for
  // example, -1 ns gives seconds 0 and rest -1, which becomes seconds -1 and rest 999999999,
  // keeping tv_nsec in 0..999999999.
  std::int64_t seconds = nanos / 1'000'000'000;
  std::int64_t rest = nanos % 1'000'000'000;
  if (rest < 0) {
    rest += 1'000'000'000;
    --seconds;
  }
  // The first entry is the access time and the second the modification time; both get the same
  // value.
  timespec times[2] = {{seconds, rest}, {seconds, rest}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, linkItself ? AT_SYMLINK_NOFOLLOW : 0) == 0;
#endif
}

namespace {

// Tries once, in a folder of its own.
bool LinksWork() {
  const std::filesystem::path folder = FsPath(MakeTempFolder("link-probe-"));
  std::error_code ec;
  // The target must exist before the link is made; the temporary stream is closed at the end of
  // the statement.
  std::ofstream(folder / "target") << "x";
  std::filesystem::create_symlink(folder / "target", folder / "link", ec);
  // symlink_status inspects the link itself; a failed create leaves ec set, and the result is then
  // false.
  const bool works = !ec && std::filesystem::is_symlink(std::filesystem::symlink_status(folder / "link", ec));
  std::filesystem::remove_all(folder, ec);
  return works;
}

}  // namespace

bool CanMakeLinks() {
  // A function-local static, so the probe folder is made at most once per process, even with
  // several threads asking.
  static const bool works = LinksWork();
  return works;
}

bool MakePipe(const std::string& path) {
#ifdef _WIN32
  (void)path;
  return false;
#else
  return ::mkfifo(path.c_str(), 0644) == 0;
#endif
}

bool SetImmutable(const std::string& path, bool on) {
#ifdef __linux__
  // O_NONBLOCK keeps the open from waiting when path is a named pipe.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  // The current flags are read first, so only the immutable bit changes and the other attributes
  // are kept.
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
#else
  (void)path;
  (void)on;
  return false;
#endif
}

std::string Native(std::string path) {
  for (char& c : path) {
    // Only '/' is replaced; where the separator is '/' already, the path comes back unchanged.
    if (c == '/') c = platform::kPathSeparator;
  }
  return path;
}

std::vector<std::string> Native(std::vector<std::string> paths) {
  for (std::string& path : paths) path = Native(std::move(path));
  return paths;
}

namespace {

// The C library's descriptor calls under their names on each system.
#ifdef _WIN32
int OpenFd(const char* path, int flags) { return ::_open(path, flags | O_BINARY, 0644); }
int DupFd(int fd) { return ::_dup(fd); }
void Dup2Fd(int from, int to) { ::_dup2(from, to); }
void CloseFd(int fd) { ::_close(fd); }
constexpr const char* kNullDevice = "NUL";
#else
int OpenFd(const char* path, int flags) { return ::open(path, flags, 0644); }
int DupFd(int fd) { return ::dup(fd); }
void Dup2Fd(int from, int to) { ::dup2(from, to); }
void CloseFd(int fd) { ::close(fd); }
constexpr const char* kNullDevice = "/dev/null";
#endif

}  // namespace

StdoutCapture::StdoutCapture(bool discard) {
  // Log lines queued before the capture are not part of it.
  logger::Flush();
  // Both the logger's queue and stdio's buffer are flushed before fd 1 is replaced, so earlier
  // output goes to the old standard output.
  std::fflush(stdout);
  int fd = -1;
  if (discard) {
    fd = OpenFd(kNullDevice, O_WRONLY);
  } else {
    // The file sits in a temporary folder of its own, which the destructor removes as a whole.
    path_ = MakeTempFolder("sendarbor-stdout-") + "/out";
    fd = OpenFd(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  }
  // saved_ keeps a duplicate of the original standard output; after dup2, fd is no longer needed
  // and is closed.
  saved_ = DupFd(1);
  Dup2Fd(fd, 1);
  CloseFd(fd);
}

StdoutCapture::~StdoutCapture() {
  Restore();
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(path_).parent_path(), ec);
  }
}

void StdoutCapture::Restore() {
  // A negative saved_ means the capture has already ended, so calling Text and then the destructor
  // restores only once.
  if (saved_ < 0) return;
  // Flushing before switching back puts the lines written during the capture into the file and not
  // onto the console.
  logger::Flush();
  std::fflush(stdout);
  Dup2Fd(saved_, 1);
  CloseFd(saved_);
  saved_ = -1;
}

std::string StdoutCapture::Text() {
  Restore();
  // With discard, nothing was kept, so the text is empty.
  if (path_.empty()) return {};
  std::ifstream in(path_, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace sendarbor::testing
