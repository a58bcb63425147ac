# The Windows build's settings and libraries: the libraries cross-built by
# scripts/windows-deps into SLV_WIN_PREFIX, under the names the Linux build uses.
if(NOT SLV_WIN_PREFIX)
  message(FATAL_ERROR "The Windows build needs the cross-built libraries: "
    "configure with -DSLV_WIN_PREFIX=$(scripts/windows-deps --prefix) (scripts/setup --windows does).")
endif()

# Wine finds no mingw runtime DLLs: everything is linked in.
add_link_options(-static)
# Static archives before import libraries when a library is looked up by
# name (zlib, winpthreads and libgomp come both ways): one runtime in the program.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .dll.a)
# Programs and the DLLs they need side by side, as in the installation folder.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

set(ENV{PKG_CONFIG_LIBDIR} "${SLV_WIN_PREFIX}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# Static archives: their own dependencies come from Libs.private, and the
# system's libraries named there are taken static too (the program is linked
# -static: an import library beside the archive defines everything twice).
set(PKG_CONFIG_ARGN --static)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED CONFIG)

# ICU's static archives carry an "s" its pkg-config files leave out.
foreach(part uc:sicuuc data:sicudt)
  string(REPLACE ":" ";" part ${part})
  list(GET part 0 comp)
  list(GET part 1 lib)
  add_library(ICU::${comp} STATIC IMPORTED)
  set_target_properties(ICU::${comp} PROPERTIES IMPORTED_LOCATION ${SLV_WIN_PREFIX}/lib/lib${lib}.a
    INTERFACE_INCLUDE_DIRECTORIES ${SLV_WIN_PREFIX}/include)
endforeach()
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-32)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# Static archives: their headers must not declare them dllimport.
set_property(TARGET PkgConfig::LIBZIP APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC)
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
add_library(OpenSSL::Crypto INTERFACE IMPORTED)
target_link_libraries(OpenSSL::Crypto INTERFACE PkgConfig::LIBCRYPTO)
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
add_library(CURL::libcurl INTERFACE IMPORTED)
target_link_libraries(CURL::libcurl INTERFACE PkgConfig::LIBCURL)
target_compile_definitions(CURL::libcurl INTERFACE CURL_STATICLIB)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
# libopus is built with fortified string calls (its configure adds them),
# which mingw keeps in libssp.
target_link_libraries(PkgConfig::SNDFILE INTERFACE ssp)
# Header-only ones.
add_library(PkgConfig::TOMLPP INTERFACE IMPORTED)
target_include_directories(PkgConfig::TOMLPP INTERFACE ${SLV_WIN_PREFIX}/include)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${SLV_WIN_PREFIX}/include)
# The DLLs beside the programs.
file(GLOB slv_dlls ${SLV_WIN_PREFIX}/bin/*.dll)
if(slv_dlls)
  file(COPY ${slv_dlls} DESTINATION ${CMAKE_BINARY_DIR})
endif()

# reaper.ini's repair reads files in the system's ANSI code page; Wine takes
# it from the locale, so the host tests run in a Russian one (code page 1251,
# as a narrator's Windows), made here when glibc's locale sources are there.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/locale)
execute_process(COMMAND localedef -i ru_RU -f UTF-8 ${CMAKE_BINARY_DIR}/locale/ru_RU.UTF-8
                RESULT_VARIABLE slv_locale_rc OUTPUT_QUIET ERROR_QUIET)
if(slv_locale_rc EQUAL 0)
  set(SLV_TEST_ENV_host "LOCPATH=${CMAKE_BINARY_DIR}/locale" "LC_ALL=ru_RU.UTF-8")
endif()
