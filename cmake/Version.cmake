# VantrelRestApiClient/Version.h from the project version: generated into the
# build tree, found there by everything that links the library, and installed
# beside the other public headers.
set(vantrel_generated_include "${PROJECT_BINARY_DIR}/include")
configure_file("${PROJECT_SOURCE_DIR}/cmake/Version.h.in"
    "${vantrel_generated_include}/VantrelRestApiClient/Version.h" @ONLY)
foreach(target vantrel_client_objects VantrelRestApiClient vantrel_client_internal)
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${vantrel_generated_include}>)
endforeach()
install(FILES "${vantrel_generated_include}/VantrelRestApiClient/Version.h"
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/VantrelRestApiClient COMPONENT development)
