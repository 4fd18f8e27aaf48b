# The services' OpenAPI document built into a target as ServicesDocumentText.h, a raw
# string literal kServicesDocumentText, made again whenever the document changes.
if(CMAKE_SCRIPT_MODE_FILE)
    file(READ "${DOCUMENT}" text)
    string(FIND "${text}" ")vantrel_document\"" clash)
    if(NOT clash EQUAL -1)
        message(FATAL_ERROR "${DOCUMENT} holds the literal's closing delimiter")
    endif()
    file(WRITE "${OUTPUT}.tmp"
        "// Made from ${DOCUMENT} by cmake/EmbedServicesDocument.cmake.\n"
        "#pragma once\n"
        "constexpr char kServicesDocumentText[] = R\"vantrel_document(${text})vantrel_document\";\n")
    file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
    return()
endif()

set(VANTREL_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

function(vantrel_embed_services_document target)
    set(document "${PROJECT_SOURCE_DIR}/api/openapi.yaml")
    set(dir "${CMAKE_CURRENT_BINARY_DIR}/embedded")
    add_custom_command(OUTPUT "${dir}/ServicesDocumentText.h"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
        COMMAND ${CMAKE_COMMAND} -DDOCUMENT=${document} -DOUTPUT=${dir}/ServicesDocumentText.h
            -P "${VANTREL_EMBED_SCRIPT}"
        DEPENDS "${document}" "${VANTREL_EMBED_SCRIPT}"
        COMMENT "Embedding api/openapi.yaml")
    target_sources(${target} PRIVATE "${dir}/ServicesDocumentText.h")
    target_include_directories(${target} PRIVATE "${dir}")
endfunction()
