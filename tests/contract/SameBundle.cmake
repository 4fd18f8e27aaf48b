# api/openapi.json, which vantrel bundles, must be Redocly's bundle of api/openapi.yaml.
# cmake -DFRESH=bundle -DCOMMITTED=api/openapi.json -P SameBundle.cmake
file(READ "${FRESH}" fresh)
file(READ "${COMMITTED}" committed)
if(NOT fresh STREQUAL committed)
    message(FATAL_ERROR "api/openapi.json is not the bundle of api/openapi.yaml; make it again with\n"
        "  build/api-tools/node_modules/.bin/redocly bundle api/openapi.yaml --ext json -o api/openapi.json")
endif()
