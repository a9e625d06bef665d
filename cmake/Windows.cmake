# The Windows build, cross-compiled on Debian with MinGW-w64 (see
# cmake/mingw-w64.cmake): a statically linked sendarbor.exe that needs nothing
# installed on the machine that runs it.
#
# Its dependencies come from Debian as well: the header-only libraries
# (Boost's Asio, Beast and URL, {fmt}, kainjow mustache) from the build
# machine's packages, through a folder that shows the compiler those headers
# and nothing else of /usr/include; utf8proc, libarchive and qrencode built
# here from their Debian source packages, which `scripts/setup.sh --windows`
# unpacks into SENDARBOR_WINDOWS_SOURCES.

set(SENDARBOR_WINDOWS_SOURCES "${CMAKE_SOURCE_DIR}/.cache/windows-sources" CACHE PATH
    "Folder holding the unpacked sources of utf8proc, libarchive and qrencode for the Windows build")

set(utf8proc_dir "${SENDARBOR_WINDOWS_SOURCES}/utf8proc-2.8.0")
set(libarchive_dir "${SENDARBOR_WINDOWS_SOURCES}/libarchive-3.6.2")
set(qrencode_dir "${SENDARBOR_WINDOWS_SOURCES}/qrencode-4.1.1")
foreach(dir IN ITEMS utf8proc_dir libarchive_dir qrencode_dir)
  if(NOT EXISTS "${${dir}}")
    message(FATAL_ERROR "${${dir}} is missing: run `bash scripts/setup.sh --windows` first")
  endif()
endforeach()

# Windows 10 and later; the lean windows.h, so that winsock2.h can follow it.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
# Everything in the one program file: C and C++ runtimes, threads.
add_link_options(-static)
# Sockets (ws2_32, mswsock), the random source of Boost.Uuid's generator
# (bcrypt: BCryptGenRandom) and the native file calls (ntdll).
link_libraries(ws2_32 mswsock bcrypt ntdll)

# The host's header-only libraries, and only those.
set(host_headers "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${host_headers}")
foreach(name IN ITEMS boost fmt kainjow)
  if(NOT EXISTS "/usr/include/${name}")
    message(FATAL_ERROR "/usr/include/${name} is missing: run `bash scripts/setup.sh` first")
  endif()
  file(CREATE_LINK "/usr/include/${name}" "${host_headers}/${name}" SYMBOLIC)
endforeach()

add_library(sendarbor_boost_headers INTERFACE)
target_include_directories(sendarbor_boost_headers SYSTEM INTERFACE "${host_headers}")
add_library(Boost::headers ALIAS sendarbor_boost_headers)

# Boost.URL compiled from its headers, in one source file of its own.
set(boost_url_source "${CMAKE_BINARY_DIR}/boost_url_src.cpp")
file(CONFIGURE OUTPUT "${boost_url_source}" CONTENT "// Generated: Boost.URL compiled into the program.
#include <boost/url/src.hpp>
")
add_library(sendarbor_boost_url STATIC "${boost_url_source}")
target_link_libraries(sendarbor_boost_url PUBLIC sendarbor_boost_headers)
add_library(Boost::url ALIAS sendarbor_boost_url)

add_library(sendarbor_fmt INTERFACE)
target_compile_definitions(sendarbor_fmt INTERFACE FMT_HEADER_ONLY)
target_link_libraries(sendarbor_fmt INTERFACE sendarbor_boost_headers)
add_library(fmt::fmt ALIAS sendarbor_fmt)

# utf8proc 2.8.0: the same Unicode 15.0 tables as the Linux build's library.
add_library(sendarbor_utf8proc STATIC "${utf8proc_dir}/utf8proc.c")
target_compile_definitions(sendarbor_utf8proc PUBLIC UTF8PROC_STATIC)
target_include_directories(sendarbor_utf8proc SYSTEM PUBLIC "${utf8proc_dir}")
add_library(PkgConfig::UTF8PROC ALIAS sendarbor_utf8proc)

# qrencode 4.1.1: the encoder library without its tools.
set(qrencode_sources qrencode.c qrinput.c bitstream.c qrspec.c rsecc.c split.c mask.c mqrspec.c mmask.c)
list(TRANSFORM qrencode_sources PREPEND "${qrencode_dir}/")
add_library(sendarbor_qrencode STATIC ${qrencode_sources})
target_compile_definitions(sendarbor_qrencode PRIVATE STATIC_IN_RELEASE=static MAJOR_VERSION=4 MINOR_VERSION=1
                                                      MICRO_VERSION=1 VERSION="4.1.1" HAVE_STRDUP=1)
target_include_directories(sendarbor_qrencode SYSTEM PUBLIC "${qrencode_dir}")
add_library(PkgConfig::QRENCODE ALIAS sendarbor_qrencode)

# libarchive 3.6.2, configured minimal: the zip writer with stored entries and
# what it stands on, without compression or encryption libraries.
set(libarchive_sources
    archive_acl.c archive_check_magic.c archive_cryptor.c archive_entry.c archive_entry_sparse.c
    archive_entry_xattr.c archive_hmac.c archive_options.c archive_random.c archive_string.c
    archive_string_sprintf.c archive_util.c archive_virtual.c archive_windows.c archive_write.c
    archive_write_set_format.c archive_write_set_format_zip.c archive_write_set_options.c
    archive_write_set_passphrase.c)
list(TRANSFORM libarchive_sources PREPEND "${libarchive_dir}/libarchive/")
add_library(sendarbor_libarchive STATIC ${libarchive_sources}
            "${CMAKE_CURRENT_LIST_DIR}/windows/libarchive-formats-left-out.c")
target_compile_definitions(sendarbor_libarchive PUBLIC LIBARCHIVE_STATIC)
target_compile_definitions(sendarbor_libarchive PRIVATE
                           PLATFORM_CONFIG_H="${CMAKE_CURRENT_LIST_DIR}/windows/libarchive-config.h")
target_include_directories(sendarbor_libarchive SYSTEM PUBLIC "${libarchive_dir}/libarchive")
# The format table of archive_write_set_format.c names every writer: those
# left out of this build lead to one that refuses.
set(left_out_formats 7zip cpio cpio_bin cpio_newc cpio_odc cpio_pwb gnutar iso9660 mtree pax pax_restricted raw
    shar shar_dump ustar warc xar)
list(TRANSFORM left_out_formats REPLACE "^(.+)$" "archive_write_set_format_\\1=sendarbor_format_left_out")
set_source_files_properties("${libarchive_dir}/libarchive/archive_write_set_format.c" PROPERTIES
                            COMPILE_DEFINITIONS "${left_out_formats}")
add_library(PkgConfig::LIBARCHIVE ALIAS sendarbor_libarchive)

# GoogleTest for the Windows unit tests, from Debian's sources in /usr/src,
# and libarchive's zip reader, with which the tests read the zips back.
if(SENDARBOR_TESTS)
  set(libarchive_reader_sources
      archive_digest.c archive_ppmd8.c archive_rb.c archive_read.c archive_read_add_passphrase.c
      archive_read_open_memory.c archive_read_set_options.c archive_read_support_filter_none.c
      archive_read_support_format_zip.c)
  list(TRANSFORM libarchive_reader_sources PREPEND "${libarchive_dir}/libarchive/")
  add_library(sendarbor_libarchive_reader STATIC ${libarchive_reader_sources})
  target_compile_definitions(sendarbor_libarchive_reader PRIVATE
                             PLATFORM_CONFIG_H="${CMAKE_CURRENT_LIST_DIR}/windows/libarchive-config.h")
  target_link_libraries(sendarbor_libarchive_reader PUBLIC sendarbor_libarchive)

  set(googletest_dir /usr/src/googletest)
  if(NOT EXISTS "${googletest_dir}/googletest/src/gtest-all.cc")
    message(FATAL_ERROR "${googletest_dir} is missing: install googletest (scripts/setup.sh --tests)")
  endif()
  add_library(sendarbor_gtest STATIC "${googletest_dir}/googletest/src/gtest-all.cc"
              "${googletest_dir}/googlemock/src/gmock-all.cc")
  target_include_directories(sendarbor_gtest SYSTEM PUBLIC "${googletest_dir}/googletest/include"
                             "${googletest_dir}/googlemock/include")
  target_include_directories(sendarbor_gtest PRIVATE "${googletest_dir}/googletest" "${googletest_dir}/googlemock")
  add_library(sendarbor_gtest_main STATIC "${googletest_dir}/googletest/src/gtest_main.cc")
  target_link_libraries(sendarbor_gtest_main PUBLIC sendarbor_gtest)
  add_library(GTest::gtest ALIAS sendarbor_gtest)
  add_library(GTest::gmock ALIAS sendarbor_gtest)
  add_library(GTest::gtest_main ALIAS sendarbor_gtest_main)
endif()
