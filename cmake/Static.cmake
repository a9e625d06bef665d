# sendarbor_link_static(CORE PROGRAM)
# Links PROGRAM so that it needs no shared library but, with
# SENDARBOR_STATIC_LIBC OFF, the C library.
#
# Fully static (the default) is right for a program copied alone onto any
# Linux machine: numeric listen addresses need nothing of the C library's
# name service, and a host name in IP is still looked up in /etc/hosts and
# DNS, which glibc answers from inside the program. Only other name-service
# modules (mDNS, systemd-resolved's NSS module) would have to be loaded at run
# time from the very glibc version that built the program, and are skipped
# where they cannot be.
#
# A distribution package keeps the C library shared instead
# (SENDARBOR_STATIC_LIBC=OFF), so that the system's C library updates reach
# the program and every name-service module of the system works.

set(SENDARBOR_QRENCODE_SOURCE_DIR "" CACHE PATH
    "Unpacked libqrencode source, compiled in where the system has no static archive of it")
# Every Debian system has these (dpkg and apt need them), and gets their
# security updates: a program that keeps the C library shared uses them too.
set(SENDARBOR_SYSTEM_LIBRARIES "z;bz2;lzma;zstd;lz4;acl;nettle;hogweed;m;pthread;dl;rt" CACHE STRING
    "With SENDARBOR_STATIC_LIBC OFF: libraries that stay shared")

# Points the pkg-config target PkgConfig::PREFIX at static archives: the
# library's own and those of the libraries it uses itself (pkg-config --static),
# but for the system's libraries where the C library stays shared.
function(sendarbor_static_archives prefix)
  set(archives "")
  foreach(name IN LISTS ${prefix}_STATIC_LIBRARIES)
    if(NOT SENDARBOR_STATIC_LIBC AND name IN_LIST SENDARBOR_SYSTEM_LIBRARIES)
      list(APPEND archives "${name}")
      continue()
    endif()
    find_library(SENDARBOR_ARCHIVE_${name} NAMES ${name} HINTS ${${prefix}_STATIC_LIBRARY_DIRS})
    if(NOT SENDARBOR_ARCHIVE_${name})
      message(FATAL_ERROR "No static archive of lib${name}, which ${prefix} needs: "
                          "install its -dev package (scripts/setup.sh --package)")
    endif()
    list(APPEND archives "${SENDARBOR_ARCHIVE_${name}}")
  endforeach()
  set_property(TARGET PkgConfig::${prefix} PROPERTY INTERFACE_LINK_LIBRARIES "${archives}")
endfunction()

# libqrencode from its static archive, or else compiled from
# SENDARBOR_QRENCODE_SOURCE_DIR (Debian ships no archive of it).
function(sendarbor_static_qrencode)
  find_library(SENDARBOR_ARCHIVE_qrencode NAMES qrencode HINTS ${QRENCODE_LIBRARY_DIRS})
  if(SENDARBOR_ARCHIVE_qrencode)
    sendarbor_static_archives(QRENCODE)
    return()
  endif()
  set(dir "${SENDARBOR_QRENCODE_SOURCE_DIR}")
  if(NOT EXISTS "${dir}/qrencode.h" OR NOT EXISTS "${dir}/CMakeLists.txt")
    message(FATAL_ERROR "There is no static archive of libqrencode: set "
      "SENDARBOR_QRENCODE_SOURCE_DIR to its unpacked source (scripts/package.sh fetches Debian's)")
  endif()
  file(STRINGS "${dir}/CMakeLists.txt" project_line REGEX "^project\\(QRencode VERSION [0-9.]+")
  string(REGEX MATCH "([0-9]+)\\.([0-9]+)\\.([0-9]+)" version "${project_line}")
  if(NOT version)
    message(FATAL_ERROR "No QRencode version in ${dir}/CMakeLists.txt")
  endif()
  add_library(sendarbor_qrencode STATIC
    "${dir}/bitstream.c" "${dir}/mask.c" "${dir}/mmask.c" "${dir}/mqrspec.c" "${dir}/qrencode.c"
    "${dir}/qrinput.c" "${dir}/qrspec.c" "${dir}/rsecc.c" "${dir}/split.c")
  target_compile_definitions(sendarbor_qrencode PRIVATE
    MAJOR_VERSION=${CMAKE_MATCH_1} MINOR_VERSION=${CMAKE_MATCH_2} MICRO_VERSION=${CMAKE_MATCH_3}
    VERSION="${version}" STATIC_IN_RELEASE=static HAVE_LIBPTHREAD=1)
  find_package(Threads REQUIRED)
  target_link_libraries(sendarbor_qrencode PUBLIC Threads::Threads)
  set_property(TARGET PkgConfig::QRENCODE PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${dir}")
  set_property(TARGET PkgConfig::QRENCODE PROPERTY INTERFACE_LINK_LIBRARIES sendarbor_qrencode)
endfunction()

function(sendarbor_link_static core program)
  # utf8proc's header marks its functions as imported from a DLL unless told
  # the library is static (Windows only; harmless elsewhere).
  target_compile_definitions(${core} PUBLIC UTF8PROC_STATIC)
  # libxml2 serves only libarchive's xar writer, which archive_without_xar.c
  # stands in for.
  list(REMOVE_ITEM LIBARCHIVE_STATIC_LIBRARIES xml2)
  sendarbor_static_archives(LIBARCHIVE)
  sendarbor_static_archives(URING)
  target_sources(${program} PRIVATE "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/archive_without_xar.c")
  sendarbor_static_qrencode()
  if(SENDARBOR_STATIC_LIBC)
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
      # Position-independent, so the kernel still places it at a random address.
      target_compile_options(${core} PUBLIC -fPIE)
      target_compile_options(${program} PRIVATE -fPIE)
      target_link_options(${program} PRIVATE -static-pie)
    else()
      target_link_options(${program} PRIVATE -static)
    endif()
  else()
    # --as-needed: only the system libraries that the linked-in code calls
    # become dependencies.
    target_link_options(${program} PRIVATE -static-libstdc++ -static-libgcc -Wl,--as-needed)
  endif()
endfunction()
