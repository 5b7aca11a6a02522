# Every library here is a Debian 12 package installed by `make deps`.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
# libcrypto by name, as RE2 and utf8proc below: the keeper (-static) and
# norvo (NORVO_OWN_ARCHIVES) get its archive. libcurl and libssh, loaded
# later, bring the shared one under them, with objects of their own
# (platform/certificate_pin.cpp reads one).
set(norvo_own_archives "$<BOOL:$<TARGET_PROPERTY:NORVO_OWN_ARCHIVES>>")
add_library(Norvo::Crypto INTERFACE IMPORTED)
set_target_properties(Norvo::Crypto PROPERTIES INTERFACE_LINK_LIBRARIES
  "$<IF:${norvo_own_archives},-l:libcrypto.a,crypto>;${CMAKE_DL_LIBS};Threads::Threads")
if(NORVO_KEEPER_ONLY)
  # The keeper alone, built for another system: only what it links, from
  # that system's packages (cmake/aarch64-linux-gnu.cmake).
  find_package(nlohmann_json 3.10 REQUIRED)
  find_package(fmt REQUIRED)
  pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
  set_target_properties(PkgConfig::RE2 PROPERTIES INTERFACE_LINK_LIBRARIES "re2;Threads::Threads")
  return()
endif()
find_package(GTest REQUIRED)
find_package(Protobuf REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL 3 REQUIRED)
# The update feed and its downloads, push, cloud hosts and sync: libcurl's
# headers only; platform/lazylib loads the library on first use and is
# what CURL::libcurl names.
pkg_check_modules(CURL_HEADERS REQUIRED IMPORTED_TARGET libcurl)
set_target_properties(PkgConfig::CURL_HEADERS PROPERTIES INTERFACE_LINK_LIBRARIES "" INTERFACE_LINK_OPTIONS ""
  INTERFACE_LINK_DIRECTORIES "")
find_package(ZLIB REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-i18n icu-uc)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
# Loaded on their first call too, by platform/lazylib, and so headers only
# here: property lists (synced records, imported colour presets), the
# keyring (libsecret, GIO and GObject under it), the owner check's PAM, and
# the X11 idle time and display power of user presence; and libssh, with
# the Kerberos libraries under it, which only reaching a host or reading a
# key needs. The tests that call these libraries themselves link the
# LINKED_ ones.
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(PAM REQUIRED IMPORTED_TARGET pam)
pkg_check_modules(XIDLE REQUIRED IMPORTED_TARGET x11 xext xscrnsaver)
foreach(lazy LIBSSH PLIST LIBSECRET GIO PAM XIDLE)
  set_target_properties(PkgConfig::${lazy} PROPERTIES INTERFACE_LINK_LIBRARIES "" INTERFACE_LINK_OPTIONS ""
    INTERFACE_LINK_DIRECTORIES "")
endforeach()
pkg_check_modules(LINKED_PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(LINKED_GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(LINKED_XIDLE REQUIRED IMPORTED_TARGET x11 xext xscrnsaver)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
# Linked by name rather than by the path of the shared object, so that a
# program linked with -static (tovrel-keeper, copied to other hosts) gets
# their archives and every other program the shared libraries.
#
# A program that sets NORVO_OWN_ARCHIVES (norvo) takes the archives of the
# libraries that only our code calls in its process: each shared one cost
# every start its loading and its thousands of symbol lookups into itself
# before main(). That program hides their symbols (--exclude-libs), so a
# library it loads later that brings its own copy (the web engine's RE2)
# keeps that copy.
set_target_properties(PkgConfig::RE2 PROPERTIES INTERFACE_LINK_LIBRARIES
  "$<IF:${norvo_own_archives},-l:libre2.a,re2>;Threads::Threads")
set_target_properties(PkgConfig::UTF8PROC PROPERTIES INTERFACE_LINK_LIBRARIES
  "$<IF:${norvo_own_archives},-l:libutf8proc.a,utf8proc>")
include(GoogleTest)
# Only the views under app/ use Qt; plain libraries never link it.
if(EXISTS ${PROJECT_SOURCE_DIR}/app)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Svg DBus Network Test WebEngineWidgets Pdf)
endif()
