# Included by this folder's CMakeLists.txt: the package commands need the
# package library, and the program folder gets a ready-made encrypted sample
# database so that the updater works out of the box.
target_link_libraries(velmar-db PRIVATE velmar_dbpackage)
