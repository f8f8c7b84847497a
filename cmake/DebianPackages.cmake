# Debian packages made by CPack, one package per install component, each with
# the files Debian policy asks of every binary package: the copyright file
# (the licence), the changelog and manual pages compressed with gzip -9n.
#
# A second package from the same build takes a few lines in the folder that
# builds it, for example bindings/python/CMakeLists.txt:
#
#   install(TARGETS dorvik_python DESTINATION lib/python3/dist-packages
#           COMPONENT python3-dorvik)
#   dorvik_add_deb_package(python3-dorvik SECTION python
#     DESCRIPTION_FILE ${CMAKE_CURRENT_SOURCE_DIR}/python3-dorvik.description
#     DEPENDS "python3 (>= 3.11)")
#
# and its add_subdirectory() before dorvik_write_packaging() in the top-level
# CMakeLists.txt. `cpack -G DEB` then writes one .deb per package.

include(GNUInstallDirs)

set(DORVIK_PACKAGE_MAINTAINER "dorvik developers <dorvik@example.org>"
    CACHE STRING "Maintainer field of the Debian packages: Name <address>")

set(_dorvik_debian_dir ${CMAKE_CURRENT_LIST_DIR}/../packaging/debian)
set(_dorvik_doc_build_dir ${CMAKE_BINARY_DIR}/packaging)

# The copyright file in Debian's machine-readable format, its licence text
# taken from LICENSE so that the two cannot drift apart.
file(READ ${CMAKE_CURRENT_LIST_DIR}/../LICENSE _dorvik_license)
if(NOT _dorvik_license MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE does not start with the MIT licence's title and copyright line")
endif()
set(_dorvik_copyright_holder "${CMAKE_MATCH_1}")
string(REPLACE "\n" "\n " _dorvik_license_body " ${CMAKE_MATCH_2}")
string(REPLACE "\n \n" "\n .\n" _dorvik_license_body "${_dorvik_license_body}")
file(WRITE ${_dorvik_doc_build_dir}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${PROJECT_NAME}\n\n"
  "Files: *\n"
  "Copyright: ${_dorvik_copyright_holder}\n"
  "License: Expat\n"
  "${_dorvik_license_body}\n")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/../LICENSE ${_dorvik_debian_dir}/changelog)

# A package whose changelog names an older version is wrong; the package
# check fails on it, and configuring says so early.
file(STRINGS ${_dorvik_debian_dir}/changelog _dorvik_changelog_top LIMIT_COUNT 1)
if(NOT _dorvik_changelog_top MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
  message(WARNING "packaging/debian/changelog should start with an entry for "
                  "${PROJECT_NAME} ${PROJECT_VERSION}")
endif()

find_program(DORVIK_GZIP gzip REQUIRED)
mark_as_advanced(DORVIK_GZIP)

# Compresses source into ${CMAKE_BINARY_DIR}/packaging/NAME.gz at build time, the
# way Debian's tools do (-n: no name or time stamp, so the bytes are repeatable).
function(dorvik_gzip_for_package source name)
  set(output ${_dorvik_doc_build_dir}/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "\"$1\" -9n -c \"$2\" > \"$3\"" sh ${DORVIK_GZIP} ${source} ${output}
    DEPENDS ${source} VERBATIM)
  add_custom_target(package_file_${name} ALL DEPENDS ${output})
endfunction()

dorvik_gzip_for_package(${_dorvik_debian_dir}/changelog changelog)

# dorvik_add_deb_package(PACKAGE SECTION section DESCRIPTION_FILE file [DEPENDS deps])
# declares the Debian package made from install component PACKAGE and installs
# its copyright file and changelog. The description file's first line is the
# summary, the rest the long description, wrapped at 79 columns (an empty line
# separates paragraphs).
function(dorvik_add_deb_package package)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SECTION;DESCRIPTION_FILE;DEPENDS" "")
  install(FILES ${_dorvik_doc_build_dir}/copyright ${_dorvik_doc_build_dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${package})
  file(READ ${arg_DESCRIPTION_FILE} description)
  string(TOUPPER ${package} key)
  set_property(GLOBAL APPEND PROPERTY DORVIK_DEB_PACKAGES ${package})
  set_property(GLOBAL PROPERTY DORVIK_DEB_${key}_SECTION "${arg_SECTION}")
  set_property(GLOBAL PROPERTY DORVIK_DEB_${key}_DESCRIPTION "${description}")
  set_property(GLOBAL PROPERTY DORVIK_DEB_${key}_DEPENDS "${arg_DEPENDS}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${arg_DESCRIPTION_FILE})
endfunction()

# Hands every declared package to CPack; call it once, after the last
# dorvik_add_deb_package().
macro(dorvik_write_packaging)
  get_property(_dorvik_packages GLOBAL PROPERTY DORVIK_DEB_PACKAGES)
  set(CPACK_PACKAGE_VENDOR "the dorvik developers")
  set(CPACK_PACKAGE_CONTACT "${DORVIK_PACKAGE_MAINTAINER}")
  # Each package's description carries its own summary line; CPack would put
  # a project-wide summary in front of every one of them.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL ${_dorvik_packages})
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_STRIP_FILES ON)
  foreach(_dorvik_package IN LISTS _dorvik_packages)
    string(TOUPPER ${_dorvik_package} _dorvik_key)
    get_property(CPACK_DEBIAN_${_dorvik_key}_PACKAGE_SECTION GLOBAL
                 PROPERTY DORVIK_DEB_${_dorvik_key}_SECTION)
    get_property(CPACK_DEBIAN_${_dorvik_key}_DESCRIPTION GLOBAL
                 PROPERTY DORVIK_DEB_${_dorvik_key}_DESCRIPTION)
    get_property(CPACK_DEBIAN_${_dorvik_key}_PACKAGE_DEPENDS GLOBAL
                 PROPERTY DORVIK_DEB_${_dorvik_key}_DEPENDS)
    set(CPACK_DEBIAN_${_dorvik_key}_PACKAGE_NAME ${_dorvik_package})
    set(CPACK_DEBIAN_${_dorvik_key}_FILE_NAME DEB-DEFAULT)
  endforeach()
  include(CPack)
endmacro()
