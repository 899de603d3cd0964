# Run by CPack after it made the package: /opt goes out of the package's file list.
# /opt belongs to the base system, and dpkg would remove it (empty) on purging the
# only package that lists it. CPack lists every parent directory of the install root.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/strip-opt.sh ${deb}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot take ./opt/ out of ${deb}")
  endif()
endforeach()
