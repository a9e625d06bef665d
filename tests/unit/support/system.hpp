#pragma once
// What the unit tests need from the system, the same on Linux and Windows:
// temporary folders, environment variables, file times, links, standard
// output, and paths written with the system's separator.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sendarbor::testing {

// A new, empty folder in the system's temporary folder, named prefix and a
// random tail; its absolute path (UTF-8).
std::string MakeTempFolder(std::string_view prefix);

// A UTF-8 path as the standard library's path, whatever the system's own
// character set (on Windows a plain std::string would be read in it).
std::filesystem::path FsPath(std::string_view utf8);

void SetEnv(const char* name, const char* value);
void UnsetEnv(const char* name);
// Makes the C library read TZ again (after SetEnv or UnsetEnv of "TZ").
void ReloadTimeZone();

// Sets the modification (and access) time of path to nanos since 1970-01-01
// UTC; of a symbolic link itself when linkItself. False when the system refuses.
bool SetFileTime(const std::string& path, std::int64_t nanos, bool linkItself = false);
inline bool SetFileTime(const std::string& path, std::chrono::system_clock::time_point when,
                        bool linkItself = false) {
  return SetFileTime(path,
                     std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count(),
                     linkItself);
}

// Whether this system lets a test make symbolic links (Wine cannot); why
// not, for the skip message.
bool CanMakeLinks();
inline constexpr const char* kNoLinks = "this system cannot make symbolic links (Wine cannot)";

// Makes a named pipe at path; false where the file system has none (Windows).
#ifdef _WIN32
inline constexpr bool kHasPipes = false;
#else
inline constexpr bool kHasPipes = true;
#endif
bool MakePipe(const std::string& path);

// Sets or clears the immutable attribute of a file or folder; false when the
// system (or the user, or the file system) cannot.
bool SetImmutable(const std::string& path, bool on);

// path with every "/" written as the system's separator, as the program
// writes the paths it builds.
std::string Native(std::string path);
std::vector<std::string> Native(std::vector<std::string> paths);

// Sends what the program writes to standard output into a temporary file
// (or nowhere, with discard) until Text() or destruction; log lines queued
// before the capture stay out of it, those queued during it are in it.
class StdoutCapture {
 public:
  explicit StdoutCapture(bool discard = false);
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  ~StdoutCapture();
  // Ends the capture and gives what was written.
  std::string Text();

 private:
  void Restore();
  std::string path_;
  int saved_ = -1;
};

}  // namespace sendarbor::testing
