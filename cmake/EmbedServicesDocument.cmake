# The services' OpenAPI document built into a target as a header holding a raw string
# literal (by default ServicesDocumentText.h with kServicesDocumentText, from
# api/openapi.yaml), made again whenever the document changes.
if(CMAKE_SCRIPT_MODE_FILE)
    file(READ "${DOCUMENT}" text)
    string(FIND "${text}" ")vantrel_document\"" clash)
    if(NOT clash EQUAL -1)
        message(FATAL_ERROR "${DOCUMENT} holds the literal's closing delimiter")
    endif()
    file(WRITE "${OUTPUT}.tmp"
        "// Made from ${DOCUMENT} by cmake/EmbedServicesDocument.cmake.\n"
        "#pragma once\n"
        "constexpr char ${SYMBOL}[] = R\"vantrel_document(${text})vantrel_document\";\n")
    file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
    return()
endif()

set(VANTREL_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

# vantrel_embed_services_document(TARGET [DOCUMENT FILE HEADER NAME SYMBOL NAME])
function(vantrel_embed_services_document target)
    cmake_parse_arguments(PARSE_ARGV 1 embed "" "DOCUMENT;HEADER;SYMBOL" "")
    if(NOT embed_DOCUMENT)
        set(embed_DOCUMENT "${PROJECT_SOURCE_DIR}/api/openapi.yaml")
    endif()
    if(NOT embed_HEADER)
        set(embed_HEADER ServicesDocumentText.h)
    endif()
    if(NOT embed_SYMBOL)
        set(embed_SYMBOL kServicesDocumentText)
    endif()
    file(RELATIVE_PATH shown "${PROJECT_SOURCE_DIR}" "${embed_DOCUMENT}")
    set(dir "${CMAKE_CURRENT_BINARY_DIR}/embedded")
    add_custom_command(OUTPUT "${dir}/${embed_HEADER}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
        COMMAND ${CMAKE_COMMAND} -DDOCUMENT=${embed_DOCUMENT} -DOUTPUT=${dir}/${embed_HEADER}
            -DSYMBOL=${embed_SYMBOL} -P "${VANTREL_EMBED_SCRIPT}"
        DEPENDS "${embed_DOCUMENT}" "${VANTREL_EMBED_SCRIPT}"
        COMMENT "Embedding ${shown}")
    target_sources(${target} PRIVATE "${dir}/${embed_HEADER}")
    target_include_directories(${target} PRIVATE "${dir}")
endfunction()
