# Included by this folder's CMakeLists.txt: the program folder's camera
# database. A released database placed there (Velmar210DB_E.txt with its
# manifest, see packaging/README.md) is kept as it is; only where none was
# placed does the build put a synthetic sample of 50 000 cameras, encrypted
# with the program folder's key, with a manifest dated VELMAR_DATABASE_DATE,
# so that the updater works out of the box. The sample is made again when the
# tool, the configuration or the date changes; a placed database never is.
set(velmar_shipped_database ${VELMAR_DIST_DIR}/Velmar210DB_E.txt)
set(velmar_shipped_database_stamp ${CMAKE_CURRENT_BINARY_DIR}/shipped_database.stamp)
add_custom_command(OUTPUT ${velmar_shipped_database_stamp}
  COMMAND ${VELMAR_RUN_TOOL} ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:velmar-db>
          -DDATABASE=${velmar_shipped_database} -DDATE=${VELMAR_DATABASE_DATE}
          -DLIST=${CMAKE_CURRENT_BINARY_DIR}/Velmar210DB_sample.txt
          -DSTAMP=${velmar_shipped_database_stamp}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/make_shipped_database.cmake
  DEPENDS velmar-db velmar_config_file ${PROJECT_SOURCE_DIR}/resources/config/DFUpdate_corvane.conf
          ${CMAKE_CURRENT_SOURCE_DIR}/make_shipped_database.cmake
  COMMENT "The camera database Velmar210DB_E.txt of the program folder"
  VERBATIM)
add_custom_target(velmar_shipped_database ALL DEPENDS ${velmar_shipped_database_stamp})
