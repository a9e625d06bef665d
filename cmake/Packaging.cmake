# Install rules and, on Linux, the Debian package (cpack -G DEB in the build
# folder).
#
# The package puts the program in /usr/bin, the service in
# /lib/systemd/system and a commented configuration in /etc/sendarbor, and
# creates the user "sendarbor" and /var/lib/sendarbor on installation.
# Build it from a SENDARBOR_STATIC build with SENDARBOR_STATIC_LIBC=OFF
# (scripts/package.sh does): then it depends only on libraries that every
# Debian system has (the C library, zlib, bzip2, xz and nettle).
include(GNUInstallDirs)

install(TARGETS sendarbor RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()  # the package and the service are Linux's; elsewhere the program alone
endif()

set(packaging_dir "${CMAKE_SOURCE_DIR}/packaging")
set(SENDARBOR_PACKAGE_MAINTAINER "sendarbor developers <dev@sendarbor.example>"
    CACHE STRING "Maintainer field of the Debian package")

if(CMAKE_STRIP)
  # A stripped install also drops the compilers' notes, as Debian's tools do.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/sendarbor\")
    endif()")
endif()

# Debian's compressed documentation files, made reproducibly (no name or time
# in the gzip header) at configure time.
set(doc_stage "${CMAKE_BINARY_DIR}/package-doc")
function(sendarbor_gzip source target)
  execute_process(COMMAND gzip -9 -n -c "${source}"
                  OUTPUT_FILE "${doc_stage}/${target}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${source} failed")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
endfunction()
file(MAKE_DIRECTORY "${doc_stage}")
configure_file("${packaging_dir}/debian/changelog.in" "${doc_stage}/changelog" @ONLY)
sendarbor_gzip("${doc_stage}/changelog" changelog.Debian.gz)
sendarbor_gzip("${packaging_dir}/sendarbor.1" sendarbor.1.gz)

# Installed only into the package: these paths are the system's, not the
# install prefix's.
install(FILES "${packaging_dir}/sendarbor.service"
        DESTINATION /lib/systemd/system COMPONENT package EXCLUDE_FROM_ALL)
install(FILES "${packaging_dir}/config.conf"
        DESTINATION /etc/sendarbor COMPONENT package EXCLUDE_FROM_ALL)
install(FILES "${packaging_dir}/debian/copyright" "${doc_stage}/changelog.Debian.gz"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}" COMPONENT package EXCLUDE_FROM_ALL)
install(FILES "${doc_stage}/sendarbor.1.gz"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT package EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sendarbor)
set(CPACK_PACKAGE_VENDOR "sendarbor developers")
set(CPACK_PACKAGE_CONTACT "${SENDARBOR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-hosted web server for sharing files")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# One package of everything: the program and the package-only files.
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_COMPONENTS_ALL Unspecified package)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/"
                                 "${CMAKE_BINARY_DIR};${PROJECT_NAME};package;/")

set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SENDARBOR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION httpd)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Visitors open the upload page in a web browser, pick files or drop whole
folder trees on it, and the server stores them with their folders. Anyone
who can reach the server browses the folders, opens a file's page, copies
its link or shows it as a QR code, and downloads the file under its original
name, or a whole folder as one zip. There are no accounts.
.
The package runs the server as a hardened systemd service on port 5050,
as the user sendarbor, keeping uploads in /var/lib/sendarbor; the
configuration is /etc/sendarbor/config.conf.")
# The shared libraries and their versions, read from the program itself;
# useradd and groupadd for the maintainer scripts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS passwd)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${packaging_dir}/debian/conffiles"
    "${packaging_dir}/debian/postinst"
    "${packaging_dir}/debian/prerm"
    "${packaging_dir}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
