# VantrelRestApiClient/Version.h from the project version, generated into the
# build tree before the library's targets are defined; src/CMakeLists.txt puts
# it on their include path and installs it beside the other public headers.
set(vantrel_generated_include "${PROJECT_BINARY_DIR}/include")
configure_file("${PROJECT_SOURCE_DIR}/cmake/Version.h.in"
    "${vantrel_generated_include}/VantrelRestApiClient/Version.h" @ONLY)
