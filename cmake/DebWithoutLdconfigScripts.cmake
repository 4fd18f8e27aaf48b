# CPack post-build step (cmake/Packaging.cmake): takes the postinst and postrm
# that CPack writes to call ldconfig out of the runtime package, whose
# "triggers" file has dpkg run ldconfig instead. Repacks with dpkg-deb, so
# the files, their modes and the control fields stay as CPack made them.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name "${deb}" NAME)
    if(NOT name MATCHES "^${CPACK_VANTREL_RUNTIME_PACKAGE}_")
        continue()
    endif()
    set(tree "${deb}.tree")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "dpkg-deb -R ${deb} failed")
    endif()
    file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
    if(NOT EXISTS "${tree}/DEBIAN/triggers")
        message(FATAL_ERROR "${name} has no triggers file")
    endif()
    execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build "${tree}" "${deb}"
        OUTPUT_QUIET RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "dpkg-deb --build ${tree} failed")
    endif()
    file(REMOVE_RECURSE "${tree}")
endforeach()
