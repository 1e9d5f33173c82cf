# rawrgb-export's libraries for the cross-built Windows tool: static zlib,
# libdeflate, libpng, libtiff, libnetpbm and cfitsio, built once from Debian's sources
# by cmake/windows-libs.sh into a folder outside the source tree (it says
# which), and found there. CLI11 is headers alone: Debian's, copied into the
# build folder, as /usr/include itself can't be on the cross compiler's path.
option(RAWRGB_WINDOWS_LIBS
  "Cross-build rawrgb-export's libraries from Debian's source packages (cmake/windows-libs.sh)" ON)
if(NOT RAWRGB_WINDOWS_LIBS)
  return()
endif()

execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/windows-libs.sh
  OUTPUT_VARIABLE RAWRGB_WINDOWS_LIBS_DIR OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(WARNING "rawrgb-export.exe's libraries could not be built (see above): the Windows build makes no "
    "export tool. -DRAWRGB_WINDOWS_LIBS=OFF says so without trying.")
  return()
endif()
string(REGEX REPLACE ".*\n" "" RAWRGB_WINDOWS_LIBS_DIR "${RAWRGB_WINDOWS_LIBS_DIR}")
message(STATUS "rawrgb-export.exe's libraries: ${RAWRGB_WINDOWS_LIBS_DIR}")
# Another build of them (new versions, another toolchain, or the script
# changed): what was found in the last one is looked for again.
if(NOT RAWRGB_WINDOWS_LIBS_DIR STREQUAL RAWRGB_WINDOWS_LIBS_FOUND_IN)
  foreach(var ZLIB_INCLUDE_DIR ZLIB_LIBRARY ZLIB_LIBRARY_RELEASE ZLIB_LIBRARY_DEBUG
      PNG_PNG_INCLUDE_DIR PNG_LIBRARY PNG_LIBRARY_RELEASE PNG_LIBRARY_DEBUG
      TIFF_INCLUDE_DIR TIFF_LIBRARY TIFF_LIBRARY_RELEASE TIFF_LIBRARY_DEBUG
      NETPBM_INCLUDE_DIR NETPBM_LIBRARY RAWRGB_DEFLATE_LIBRARY CFITSIO_INCLUDE_DIR CFITSIO_LIBRARY)
    unset(${var} CACHE)
  endforeach()
  set(RAWRGB_WINDOWS_LIBS_FOUND_IN ${RAWRGB_WINDOWS_LIBS_DIR} CACHE INTERNAL "")
endif()
# Configured again when the script changes or its build is removed.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/windows-libs.sh
  ${RAWRGB_WINDOWS_LIBS_DIR}/versions.txt)
# The search is rooted in the cross compiler's folder: the libraries' folder
# is a root of its own, searched first.
list(PREPEND CMAKE_FIND_ROOT_PATH ${RAWRGB_WINDOWS_LIBS_DIR})
# libz.a, not the import library of the DLL beside it.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_library(RAWRGB_DEFLATE_LIBRARY deflate REQUIRED)

find_path(RAWRGB_HOST_CLI11_DIR CLI/CLI.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(RAWRGB_HOST_CLI11_DIR)
  file(COPY ${RAWRGB_HOST_CLI11_DIR}/CLI DESTINATION ${CMAKE_BINARY_DIR}/cli11)
  set(CLI11_INCLUDE_DIR ${CMAKE_BINARY_DIR}/cli11 CACHE PATH "CLI11's headers, for the cross compiler" FORCE)
endif()
