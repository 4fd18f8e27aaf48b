# Fails when the shared library exports anything but members of the two
# handle classes and vantrel::decodedText(). Run with -DNM=... -DCXXFILT=... -DLIBRARY=...
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
    COMMAND ${CXXFILT}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(members 0)
set(strangers "")
foreach(line IN LISTS lines)
    if(line STREQUAL "")
        continue()
    endif()
    # "<address> <type> <name>"
    string(REGEX REPLACE "^[0-9a-fA-F]+ [A-Za-z] " "" name "${line}")
    if(name MATCHES "^(VpnRestApiClient|WalletRestApiClient)::|^vantrel::decodedText[[(]")
        math(EXPR members "${members} + 1")
    elseif(NOT name MATCHES "^VANTREL")  # the version node, if the linker lists it
        string(APPEND strangers "  ${line}\n")
    endif()
endforeach()
if(NOT strangers STREQUAL "")
    message(FATAL_ERROR "Exported symbols that are not handle members:\n${strangers}")
endif()
if(members EQUAL 0)
    message(FATAL_ERROR "No handle member is exported")
endif()
message(STATUS "${members} exported symbols, all handle members")
