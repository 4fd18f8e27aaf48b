# Debian packages with CPack (./run package): the shared library, the files
# to build against it, and the two tools with their man pages. Dependencies
# come from dpkg-shlibdeps, so they name the Debian packages that provide the
# libraries the binaries really link.

# Man pages from the tools' own --help and the sections of docs/man/; built
# on request (./run package), so an ordinary build needs no help2man.
find_program(HELP2MAN help2man)
set(vantrel_man_pages)
if(HELP2MAN AND TARGET vantrel AND TARGET vantrel-emulator)
    foreach(tool vantrel vantrel-emulator)
        if(tool STREQUAL "vantrel")
            set(summary "command line of the Vantrel wallet and VPN services")
        else()
            set(summary "local emulator of the Vantrel wallet and VPN services")
        endif()
        set(page "${PROJECT_BINARY_DIR}/man/${tool}.1")
        # The sections that --help does not carry, written for people.
        set(include "${PROJECT_SOURCE_DIR}/docs/man/${tool}.h2m")
        add_custom_command(OUTPUT "${page}"
            COMMAND ${CMAKE_COMMAND} -E make_directory "${PROJECT_BINARY_DIR}/man"
            COMMAND "${HELP2MAN}" --no-info --no-discard-stderr
                "--version-string=${PROJECT_VERSION}" "--name=${summary}"
                "--include=${include}" "--output=${page}" "$<TARGET_FILE:${tool}>"
            DEPENDS ${tool} "${include}"
            COMMENT "Man page of ${tool}")
        # Debian installs man pages compressed; -n keeps the name and the
        # time out of the file, so that the same page gives the same bytes.
        add_custom_command(OUTPUT "${page}.gz"
            COMMAND gzip -9n -c "${page}" > "${page}.gz"
            DEPENDS "${page}"
            COMMENT "Compressing the man page of ${tool}")
        list(APPEND vantrel_man_pages "${page}.gz")
    endforeach()
    add_custom_target(vantrel_man_pages DEPENDS ${vantrel_man_pages})
    install(FILES ${vantrel_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT tools OPTIONAL)
endif()

# Every package carries /usr/share/doc/PACKAGE/copyright in Debian's
# machine-readable format, made from LICENSE so that the licence is written
# once: the copyright line becomes the Copyright field, the rest the licence
# text (blank lines as " .", every line indented by one space).
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" vantrel_license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/LICENSE")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" vantrel_copyright_line "${vantrel_license}")
set(vantrel_copyright_holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" vantrel_license_text "${vantrel_license}")
string(REGEX REPLACE "\n+$" "" vantrel_license_text "${vantrel_license_text}")
string(REPLACE "\n\n" "\n.\n" vantrel_license_text "${vantrel_license_text}")
string(REPLACE "\n" "\n " vantrel_license_text "${vantrel_license_text}")
set(vantrel_copyright "${PROJECT_BINARY_DIR}/copyright")
file(WRITE "${vantrel_copyright}"
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: VantrelRestApiClient\n"
    "\n"
    "Files: *\n"
    "Copyright: ${vantrel_copyright_holder}\n"
    "License: Expat\n"
    "\n"
    "License: Expat\n"
    " ${vantrel_license_text}\n")

# The HTML reference (scripts/docs.sh, as ./run docs makes it) goes into the
# development package; built on request (./run package), so an ordinary build
# needs no doxygen.
find_program(DOXYGEN doxygen)
if(DOXYGEN)
    add_custom_target(vantrel_reference
        COMMAND "${PROJECT_SOURCE_DIR}/scripts/docs.sh" "${PROJECT_BINARY_DIR}/reference"
        COMMENT "HTML reference of the public headers")
endif()

set(CPACK_PACKAGE_NAME "vantrel-rest-api-client")
set(CPACK_PACKAGE_VENDOR "VantrelRestApiClient developers")
set(CPACK_PACKAGE_CONTACT "VantrelRestApiClient developers <vantrel@localhost>")
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put it in front of every
# package's own synopsis (CPACK_DEBIAN_<COMPONENT>_DESCRIPTION below).
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
if(TARGET vantrel)
    list(APPEND CPACK_COMPONENTS_ALL tools)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The runtime package says which package provides libVantrelRestApiClient.so.1,
# for the packages of programs that link it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The tools link the library of the runtime package, which is in no installed
# package yet: look for it in the staged files instead.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "${PROJECT_BINARY_DIR}/src" "${CMAKE_INSTALL_FULL_LIBDIR}")

set(vantrel_runtime_package "libvantrelrestapiclient${PROJECT_VERSION_MAJOR}")
set(vantrel_exact "${vantrel_runtime_package} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "${vantrel_runtime_package}")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "libvantrelrestapiclient-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${vantrel_exact}")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME "vantrel-tools")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${vantrel_exact}")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "The shared library libVantrelRestApiClient.")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Headers, CMake package, pkg-config file, HTML reference and the services' OpenAPI documents.")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "vantrel (command line) and vantrel-emulator (local emulator of both services).")
# Each package a synopsis of its own (the first line), so that a package list
# tells them apart; the lines after it are the extended description.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "C++ client library of the Vantrel VPN and wallet REST services
The shared library libVantrelRestApiClient: a synchronous client of the
Vantrel VPN service (proxy credentials and active clients per region) and
wallet service (wallets, logins, balances, passwords, transactions).")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "development files of the Vantrel VPN and wallet client library
Headers, CMake package, pkg-config file and HTML reference to build against
libVantrelRestApiClient.")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "command line and local emulator of the Vantrel VPN and wallet services
vantrel drives both services from a shell; vantrel-emulator is an in-memory
stand-in for both, for tests and for trying the library.")

# The runtime package runs ldconfig through dpkg's trigger, once per dpkg run,
# rather than from maintainer scripts: a package with a postrm stays in state
# "rc" after dpkg -r until it is purged. CPack writes those scripts for any
# library under /usr/lib, so the post-build step takes them out again.
file(WRITE "${PROJECT_BINARY_DIR}/debian-runtime/triggers" "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${PROJECT_BINARY_DIR}/debian-runtime/triggers")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# DESTDIR staging, so that the install sees the prefix /usr itself (the .pc
# names it).
set(CPACK_SET_DESTDIR ON)
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/DebWithoutLdconfigScripts.cmake")
set(CPACK_VANTREL_RUNTIME_PACKAGE "${vantrel_runtime_package}")
install(DIRECTORY "${PROJECT_BINARY_DIR}/reference/html"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME}"
    COMPONENT development OPTIONAL)
# The contract of the two services (and of the emulator's control endpoints), for
# gateways, service teams and clients in other languages.
install(FILES "${PROJECT_SOURCE_DIR}/api/openapi.yaml" "${PROJECT_SOURCE_DIR}/api/emulator-control.yaml"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/VantrelRestApiClient" COMPONENT development)
# A native package carries its Debian changelog as changelog.gz (one entry
# for this version; CHANGELOG.md says what changed), and the overrides of
# what lintian flags on purpose (cmake/lintian-overrides says why).
# These are Debian's files: an install into a prefix of one's own (cmake
# --install --prefix DIR) carries none of them; the package preset turns them on.
option(VANTREL_DEBIAN_FILES "Install Debian's copyright, changelog and lintian overrides" OFF)
string(TIMESTAMP vantrel_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(component ${CPACK_COMPONENTS_ALL})
    if(NOT VANTREL_DEBIAN_FILES)
        break()
    endif()
    string(TOUPPER "${component}" upper)
    set(package "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
    install(FILES "${vantrel_copyright}"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}"
        COMPONENT ${component})
    set(changelog "${PROJECT_BINARY_DIR}/debian-${component}/changelog")
    file(WRITE "${changelog}"
        "${package} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
        "  * Release ${PROJECT_VERSION}; CHANGELOG.md of the source says what changed.\n\n"
        " -- ${CPACK_PACKAGE_CONTACT}  ${vantrel_changelog_date}\n")
    execute_process(COMMAND gzip -9n -f "${changelog}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "gzip failed on ${changelog}")
    endif()
    install(FILES "${changelog}.gz"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}"
        COMPONENT ${component})
    file(READ "${PROJECT_SOURCE_DIR}/cmake/lintian-overrides" overrides)
    string(REPLACE "PACKAGE" "${package}" overrides "${overrides}")
    file(WRITE "${PROJECT_BINARY_DIR}/debian-${component}/${package}" "${overrides}")
    install(FILES "${PROJECT_BINARY_DIR}/debian-${component}/${package}"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides"
        COMPONENT ${component})
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/cmake/lintian-overrides")
# Debian ships binaries stripped (their symbols go to -dbgsym packages).
set(CPACK_STRIP_FILES ON)
include(CPack)
