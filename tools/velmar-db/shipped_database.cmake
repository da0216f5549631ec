# Included by this folder's CMakeLists.txt: the program folder's camera
# database. A released database placed there (Velmar210DB_E.txt with its
# manifest, see packaging/README.md) is kept as it is; only where none was
# placed does the build put a synthetic sample of 50 000 cameras, encrypted
# with the program folder's key, with a manifest dated VELMAR_DATABASE_DATE,
# so that the updater works out of the box. The rule runs at every build (a
# look at two time stamps when nothing changed): the sample is made again when
# it is missing or the tool, the configuration or the date changed; a placed
# database never is.
set(velmar_shipped_database ${VELMAR_DIST_DIR}/Velmar210DB_E.txt)
add_custom_target(velmar_shipped_database ALL
  COMMAND ${VELMAR_RUN_TOOL} ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:velmar-db>
          -DDATABASE=${velmar_shipped_database} -DDATE=${VELMAR_DATABASE_DATE}
          -DCONFIG=${VELMAR_DIST_DIR}/DFUpdate_corvane.conf
          -DLIST=${CMAKE_CURRENT_BINARY_DIR}/Velmar210DB_sample.txt
          -DSTAMP=${CMAKE_CURRENT_BINARY_DIR}/shipped_database.stamp
          -P ${CMAKE_CURRENT_SOURCE_DIR}/make_shipped_database.cmake
  BYPRODUCTS ${velmar_shipped_database} ${velmar_shipped_database}.manifest
  COMMENT "The camera database Velmar210DB_E.txt of the program folder"
  VERBATIM)
add_dependencies(velmar_shipped_database velmar-db velmar_config_file)
