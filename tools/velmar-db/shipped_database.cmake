# Included by this folder's CMakeLists.txt: the program folder gets a
# ready-made encrypted sample database so that the updater works out of the box.

# A synthetic list of 50 000 cameras, encrypted with the database settings of
# the program folder's configuration file. It is made again only when the tool
# or the configuration changes.
set(velmar_sample_list ${CMAKE_CURRENT_BINARY_DIR}/Velmar210DB_sample.txt)
set(velmar_shipped_database ${VELMAR_DIST_DIR}/Velmar210DB_E.txt)
add_custom_command(OUTPUT ${velmar_shipped_database}
  COMMAND ${VELMAR_RUN_TOOL} $<TARGET_FILE:velmar-db> sample --records 50000 --seed 210 ${velmar_sample_list}
  COMMAND ${VELMAR_RUN_TOOL} $<TARGET_FILE:velmar-db> encrypt ${velmar_sample_list} ${velmar_shipped_database}
  COMMAND ${CMAKE_COMMAND} -E remove ${velmar_sample_list}
  DEPENDS velmar-db velmar_config_file ${PROJECT_SOURCE_DIR}/resources/config/DFUpdate_corvane.conf
  COMMENT "Making the sample database Velmar210DB_E.txt of the program folder"
  VERBATIM)
add_custom_target(velmar_shipped_database ALL DEPENDS ${velmar_shipped_database})
