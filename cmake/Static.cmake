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
function(sendarbor_link_static core program)
  # utf8proc's header marks its functions as imported from a DLL unless told
  # the library is static (Windows only; harmless elsewhere).
  target_compile_definitions(${core} PUBLIC UTF8PROC_STATIC)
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
    target_link_options(${program} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
